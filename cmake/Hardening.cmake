# The plain build (the one `make run`, `make test` and `make package` use)
# compiles and links with the hardening Debian builds its own packages with:
# what `dpkg-buildflags` gives with every hardening feature on (_FORTIFY_SOURCE,
# -fstack-protector-strong, format checks, -z relro -z now), or the same flags
# set here where dpkg-buildflags is missing; -fcf-protection and PIE either way
# (bookworm's dpkg leaves those to the compiler's defaults).
#
# Of dpkg-buildflags' output, -O2, -g and -ffile-prefix-map are left out: the
# build type chooses the optimisation and debugging information, and
# cmake/CompilerCache.cmake maps the paths. _FORTIFY_SOURCE needs optimisation,
# so a Debug build goes without it.
#
# The sanitizer and fuzzing builds keep their own flags: the sanitizers check
# more than these do, and fortified libc calls would bypass their interceptors.
# -DQUILLET_HARDENING=OFF builds without.
#
# Included right after project(), before any target exists, and after
# cmake/Sanitizers.cmake.

option(QUILLET_HARDENING "Compile and link the plain build with Debian's hardening flags" ON)
if(NOT QUILLET_HARDENING OR QUILLET_SANITIZE OR QUILLET_FUZZ)
  return()
endif()

find_program(QUILLET_DPKG_BUILDFLAGS dpkg-buildflags)
if(QUILLET_DPKG_BUILDFLAGS)
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${QUILLET_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags
      OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(O.*|g.*|f(file|debug|macro)-prefix-map=.*)$")
    set(quillet_${kind} ${flags})
  endforeach()
else()
  set(quillet_CPPFLAGS -Wdate-time -D_FORTIFY_SOURCE=2)
  set(quillet_CFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
  set(quillet_CXXFLAGS ${quillet_CFLAGS})
  set(quillet_LDFLAGS -Wl,-z,relro -Wl,-z,now)
endif()

# Control-flow protection on x86, where the compiler has it.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
check_c_compiler_flag(-fcf-protection QUILLET_C_HAS_CF_PROTECTION)
check_cxx_compiler_flag(-fcf-protection QUILLET_CXX_HAS_CF_PROTECTION)
if(QUILLET_C_HAS_CF_PROTECTION AND NOT "${quillet_CFLAGS}" MATCHES "-fcf-protection")
  list(APPEND quillet_CFLAGS -fcf-protection)
endif()
if(QUILLET_CXX_HAS_CF_PROTECTION AND NOT "${quillet_CXXFLAGS}" MATCHES "-fcf-protection")
  list(APPEND quillet_CXXFLAGS -fcf-protection)
endif()

set(quillet_fortify ${quillet_CPPFLAGS})
list(FILTER quillet_fortify INCLUDE REGEX "^-D_FORTIFY_SOURCE")
list(FILTER quillet_CPPFLAGS EXCLUDE REGEX "^-D_FORTIFY_SOURCE")

add_compile_options(
  ${quillet_CPPFLAGS}
  "$<$<NOT:$<CONFIG:Debug>>:${quillet_fortify}>"
  "$<$<COMPILE_LANGUAGE:C>:${quillet_CFLAGS}>"
  "$<$<COMPILE_LANGUAGE:CXX>:${quillet_CXXFLAGS}>")
add_link_options(${quillet_LDFLAGS})

# Programs are position-independent executables (Qt's targets compile with
# -fPIC, which a PIE may hold).
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
