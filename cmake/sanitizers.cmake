# AddressSanitizer and UndefinedBehaviorSanitizer for every target. Refuses a
# compiler that does not understand the flags rather than building without them.
if(SEALWRIGHT_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "SEALWRIGHT_SANITIZE needs GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer, for the second threads of enc and dec. It cannot share a
# build with AddressSanitizer.
if(SEALWRIGHT_SANITIZE_THREAD)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "SEALWRIGHT_SANITIZE_THREAD needs GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(SEALWRIGHT_SANITIZE)
    message(FATAL_ERROR "SEALWRIGHT_SANITIZE_THREAD and SEALWRIGHT_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzzing instruments everything for coverage; only Clang's libFuzzer does it.
if(SEALWRIGHT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SEALWRIGHT_FUZZ needs Clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(NOT SEALWRIGHT_SANITIZE)
    message(FATAL_ERROR "SEALWRIGHT_FUZZ runs under the sanitizers: set SEALWRIGHT_SANITIZE too")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Line coverage of what the fuzz targets' corpora reach (fuzz/coverage.sh).
if(SEALWRIGHT_COVERAGE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "SEALWRIGHT_COVERAGE needs Clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
endif()
