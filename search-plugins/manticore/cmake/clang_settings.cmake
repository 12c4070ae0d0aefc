# Initial cache for the clang build (cmake -C cmake/clang_settings.cmake, as
# `./dev clang` does): the library, the command-line host and the tests
# compiled by clang, whose thread-safety analysis checks every access to
# state a lock guards against its annotations (base/thread_annotations.h).
# Warnings are errors here as in the GCC build, its own among them.
#
# Clang 16 is the first clang that implements conditionally trivial special
# members, which libstdc++ 12's <expected> relies on; it only guards the header
# behind a newer feature macro, which the define below supplies.
set(CMAKE_C_COMPILER clang-16 CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++-16 CACHE STRING "")
set(CMAKE_BUILD_TYPE Debug CACHE STRING "")
set(CMAKE_CXX_FLAGS "-D__cpp_concepts=202002L -Wno-macro-redefined" CACHE STRING "")
