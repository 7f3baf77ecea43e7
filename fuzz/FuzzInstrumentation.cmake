# Coverage instrumentation for a libFuzzer build: every C and C++ object of the tree is built
# with -fsanitize=fuzzer-no-link, so the fuzzer sees the edges of the host and the plug-in it
# drives, not only those of the fuzz targets. Only clang has libFuzzer.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZENT_BUILD_FUZZERS needs clang (configure with CC=clang CXX=clang++); "
                      "with another compiler the fuzz targets replay their corpus as tests")
endif()
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link>)
