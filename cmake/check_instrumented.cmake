# Fails unless the library at LIBRARY carries libFuzzer's coverage hooks and AddressSanitizer's
# checks, as `NM` lists its symbols.
#   cmake -DNM=nm -DLIBRARY=libcompare_engine.a -P check_instrumented.cmake
execute_process(COMMAND ${NM} ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not list the symbols of ${LIBRARY}")
endif()
foreach(hook __sanitizer_cov __asan_)
  if(NOT symbols MATCHES "${hook}")
    message(FATAL_ERROR "${LIBRARY} has no ${hook} symbol: the fuzz build did not instrument it")
  endif()
endforeach()
