# Fails when the library has a TLS segment.
#   cmake -DREADELF=<readelf> -DLIBRARY=<library> -P check_no_tls.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} -lW ${LIBRARY} OUTPUT_VARIABLE segments RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${LIBRARY}")
endif()
if(segments MATCHES "\n +TLS ")
  message(FATAL_ERROR "${LIBRARY} has thread-local storage:\n${segments}")
endif()
