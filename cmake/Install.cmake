# Install layout and the Debian package.
#
#   bin/quillet                                  the program
#   <libdir>/libqiro.so.1 (and its links)        the client library
#   libexec/quillet/qiro-sample-server           the sample server the library starts
#   include/qiro.h                               the library's C interface
#   <libdir>/pkgconfig/libqiro.pc                for pkg-config --cflags --libs libqiro
#   share/quillet/XMLDocs/                       the sample request documents
#   share/applications/quillet.desktop           the menu entry
#   share/icons/hicolor/scalable/apps/quillet.svg
#   share/man/man1/quillet.1.gz, qiro-sample-server.1.gz
#   share/doc/quillet/copyright, changelog.gz
#
# Everything is found relative to where it lies, so any prefix works: the program
# loads its library through its run path, and the library looks for the server
# in <libdir>/../libexec/quillet.
include(GNUInstallDirs)

# The library computes the server's place from its own folder, so the server
# goes wherever that points for the library folder in use (libexec/quillet for
# the usual lib; lib/libexec/quillet for a multiarch lib/<triplet>).
cmake_path(SET quillet_libexec_dir NORMALIZE "${CMAKE_INSTALL_LIBDIR}/../libexec/quillet")

# The program dlopens libqiro.so.1 by name when none lies beside it; dlopen
# honours the run path of the executable that calls it. The build tree gets the
# same run path (its lib/ holds only archives; there the library lies beside
# the program): otherwise CMake pads the build's empty run path with empty
# entries, which the loader reads as the current folder.
file(RELATIVE_PATH quillet_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(quillet PROPERTIES
  INSTALL_RPATH "$ORIGIN/${quillet_bin_to_lib}"
  BUILD_WITH_INSTALL_RPATH ON)
# It sets out the sample documents from where they are installed, found from
# its own folder the same way.
file(RELATIVE_PATH quillet_bin_to_samples ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/quillet/XMLDocs)
target_compile_definitions(quillet PRIVATE QUILLET_SAMPLES_FROM_BIN="${quillet_bin_to_samples}")
install(TARGETS quillet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The library and the server need nothing beyond the system's library path, so
# they get no run path (Qt's project setup would give every installed target one,
# and an empty build run path padded for it reads as the current folder).
set_target_properties(qiro qiro-sample-server PROPERTIES INSTALL_RPATH "")

install(TARGETS qiro LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/libqiro/include/qiro.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The pkg-config file names its prefix relative to its own folder, so it stays
# right under whatever prefix the tree is installed or moved to.
file(RELATIVE_PATH quillet_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" quillet_pc_to_prefix "${quillet_pc_to_prefix}")
get_target_property(quillet_qiro_version qiro VERSION)
configure_file(${PROJECT_SOURCE_DIR}/packaging/libqiro.pc.in ${CMAKE_BINARY_DIR}/packaging/libqiro.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/libqiro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS qiro-sample-server RUNTIME DESTINATION ${quillet_libexec_dir})

install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/XMLDocs/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quillet/XMLDocs
  FILES_MATCHING PATTERN "*.xml")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillet.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillet.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages and the changelog are installed compressed, as Debian has them;
# gzip -n leaves out the name and time, so the same sources give the same bytes.
# Compressed when the build is configured (an edit of a source configures anew),
# so that an install finds them whichever targets were built.
find_program(QUILLET_GZIP gzip REQUIRED)
foreach(source quillet.1 qiro-sample-server.1 changelog)
  set(plain ${CMAKE_BINARY_DIR}/packaging/${source})
  if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/${source}.in)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${source}.in ${plain} @ONLY)
  else()
    configure_file(${PROJECT_SOURCE_DIR}/packaging/${source} ${plain} COPYONLY)
  endif()
  execute_process(COMMAND ${QUILLET_GZIP} -9n -c ${plain} OUTPUT_FILE ${plain}.gz RESULT_VARIABLE gzipped)
  if(NOT gzipped EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${plain}")
  endif()
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/packaging/quillet.1.gz ${CMAKE_BINARY_DIR}/packaging/qiro-sample-server.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Named after the package, not the project (GNUInstallDirs' DOCDIR would be doc/Quillet).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillet)

# `cpack` in the build folder (or `make package` at the top) builds the .deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillet")
# The maintainer, as packaging/changelog and packaging/copyright name it too
# (lintian rejects a mail host without a dot, such as localhost).
set(CPACK_PACKAGE_CONTACT "Quillet developers <quillet@quillet.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop test client for the QIRO server")
set(CPACK_PACKAGE_DESCRIPTION [=[
Quillet sends prepared sample requests to a local QIRO server on TCP port
17943, straight over TCP and through the QIRO client library, and shows
everything that comes back. The package holds the program, the client library
libqiro.so.1 with its C header and pkg-config file, the sample server and the
sample request documents, which Quillet sets out in ~/XMLDocs when it first
starts without that folder.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build's debugging information stays in the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Runtime dependencies come from the binaries themselves (Qt, libc, libstdc++)
# where dpkg-shlibdeps (package dpkg-dev) is at hand, else from this list.
find_program(QUILLET_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUILLET_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libgcc-s1, libstdc++6, libqt6core6, libqt6gui6, libqt6widgets6, libqt6network6, libxcb1")
endif()
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# dpkg runs ldconfig once after all packages are in, for a library in /usr/lib.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# xmessage asks the tester before the library starts the server (auto-start
# mode 2); without it the library declines to start.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "x11-utils")
include(CPack)
