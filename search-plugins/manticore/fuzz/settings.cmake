# Initial cache for the libFuzzer build (cmake -C fuzz/settings.cmake):
# every source of the project compiled by clang with coverage for the fuzzer
# and with AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets on,
# tests off. Warnings stay warnings here; the normal GCC build makes them errors.
#
# Clang 16 is the first clang that implements conditionally trivial special
# members, which libstdc++ 12's <expected> relies on; it only guards the header
# behind a newer feature macro, which the define below supplies.
set(CMAKE_C_COMPILER clang-16 CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++-16 CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(CMAKE_C_FLAGS "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    CACHE STRING "")
set(CMAKE_CXX_FLAGS "${CMAKE_C_FLAGS} -D__cpp_concepts=202002L -Wno-macro-redefined" CACHE STRING "")
set(MSP_BUILD_FUZZ ON CACHE BOOL "")
set(MSP_BUILD_TESTS OFF CACHE BOOL "")
set(MSP_WERROR OFF CACHE BOOL "")
