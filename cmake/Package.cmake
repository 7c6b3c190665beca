# The Debian packages: `cpack` in the build folder (`make package` at the top)
# builds one package from each install component (cmake/Install.cmake):
#
#   quillet      the program, the sample server and documents; needs libqiro1
#   libqiro1     the client library, by its soname; its shlibs and symbols, and
#                the ldconfig trigger
#   libqiro-dev  what a C program needs to build against the library
#
# At package time packaging/CPackProjectConfig.cmake.in checks the library's
# exports against packaging/libqiro1.symbols and works out the library's own
# dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillet")
# The maintainer, as packaging/changelog and packaging/copyright name it too
# (lintian rejects a mail host without a dot, such as localhost).
set(CPACK_PACKAGE_CONTACT "Quillet developers <quillet@quillet.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build's debugging information stays in the build tree (cmake/Install.cmake
# strips as dh_strip does).
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# One source, whose changelog each package carries.
set(CPACK_DEBIAN_PACKAGE_SOURCE quillet)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/CPackProjectConfig.cmake)

# Each description's first line is its synopsis (with no package-wide summary
# set, CPack puts none before it).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME quillet)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION [=[
Desktop test client for the QIRO server
Quillet sends prepared sample requests to a local QIRO server on TCP port
17943, straight over TCP and through the QIRO client library, and shows
everything that comes back. The package holds the program, the sample server
and the sample request documents, which Quillet sets out in ~/XMLDocs when it
first starts without that folder.]=])

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libqiro1)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION [=[
QIRO client library
libqiro.so.1 connects to a local QIRO server, sends it XML request documents
and hands each message the server sends to a callback of the program, on a
thread of its own. It can start a sample server and ask the user first.]=])

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqiro-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [=[
QIRO client library - development files
The C header qiro.h, the link libqiro.so and the pkg-config file libqiro.pc
for building programs against the QIRO client library libqiro.so.1, and the
description of its wire format.]=])

# The program loads the library at run time, so dpkg-shlibdeps does not see it;
# any libqiro1 from this version on has the operations it binds. The exact
# version for the headers and link, whose library must be the one they describe.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libqiro1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libqiro1 (= ${PROJECT_VERSION})")
# xmessage asks the tester before the library starts the server (auto-start
# mode 2); without it the library declines to start. The server it starts is
# quillet's.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "x11-utils")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_RECOMMENDS "x11-utils")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SUGGESTS "quillet")

# The program's and the server's dependencies (Qt, libc, libstdc++) come from
# the binaries themselves where dpkg-shlibdeps (package dpkg-dev) is at hand,
# else from this list. The library's are worked out at package time: CPack
# would add an ldconfig call to its maintainer scripts wherever it looks at the
# library's files, where the triggers file already has dpkg run ldconfig once.
find_program(QUILLET_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUILLET_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
else()
  string(APPEND CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS
    ", libc6, libgcc-s1, libstdc++6, libqt6core6, libqt6gui6, libqt6widgets6, libqt6network6, libxcb1")
endif()
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)

# What the package-time step needs from the build.
find_program(QUILLET_DPKG_GENSYMBOLS dpkg-gensymbols)
get_target_property(quillet_qiro_soversion qiro SOVERSION)
configure_file(${PROJECT_SOURCE_DIR}/packaging/CPackProjectConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/CPackProjectConfig.cmake.genex @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/packaging/CPackProjectConfig.cmake
  INPUT ${CMAKE_BINARY_DIR}/packaging/CPackProjectConfig.cmake.genex)
include(CPack)
