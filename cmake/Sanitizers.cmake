# Sanitizer and fuzzing builds.
#
#   -DQUILLET_SANITIZE=address   AddressSanitizer + UndefinedBehaviorSanitizer
#   -DQUILLET_SANITIZE=thread    ThreadSanitizer
#   -DQUILLET_FUZZ=ON            libFuzzer targets in fuzz/ (clang only); the code
#                                they link is instrumented for coverage as well
#
# Included right after project(), before any target exists, so the flags
# reach every target of the build.

set(QUILLET_SANITIZE "" CACHE STRING "Build with sanitizers: address (with undefined) or thread")
set_property(CACHE QUILLET_SANITIZE PROPERTY STRINGS "" address thread)
option(QUILLET_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

if(QUILLET_SANITIZE STREQUAL "address")
  # A UBSan finding must end the test, not scroll past in its output.
  set(quillet_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(QUILLET_SANITIZE STREQUAL "thread")
  set(quillet_sanitize_flags -fsanitize=thread)
elseif(NOT QUILLET_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUILLET_SANITIZE must be address or thread, not '${QUILLET_SANITIZE}'")
endif()

if(QUILLET_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLET_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT QUILLET_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "QUILLET_FUZZ goes with QUILLET_SANITIZE=address")
  endif()
  # Coverage hooks in the libraries; the fuzz targets add the libFuzzer main.
  list(APPEND quillet_sanitize_flags -fsanitize=fuzzer-no-link)
endif()

if(quillet_sanitize_flags)
  add_compile_options(${quillet_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${quillet_sanitize_flags})
endif()
