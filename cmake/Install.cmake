# Install layout, in three parts that are also the three Debian packages:
#
#   program (quillet)
#     bin/quillet                                  the program
#     libexec/quillet/qiro-sample-server           the sample server the library starts
#     share/quillet/XMLDocs/                       the sample request documents
#     share/applications/quillet.desktop           the menu entry
#     share/icons/hicolor/scalable/apps/quillet.svg
#     share/man/man1/quillet.1.gz, qiro-sample-server.1.gz
#     share/doc/quillet/copyright, changelog.gz
#   library (libqiro1)
#     <libdir>/libqiro.so.1, libqiro.so.1.0.0      the client library
#     share/doc/libqiro1/copyright, changelog.gz
#   development (libqiro-dev)
#     <libdir>/libqiro.so                          for linking with -lqiro
#     include/qiro.h                               the library's C interface
#     <libdir>/pkgconfig/libqiro.pc                for pkg-config --cflags --libs libqiro
#                                                  (under /usr: lib/<multiarch>/pkgconfig)
#     share/doc/libqiro-dev/copyright, changelog.gz, WIRE-FORMAT.md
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
# The build tree has the same layout for them: where the program looks from
# its build folder, a link to the source tree's samples, so that the program
# run from the build tree finds them and sets them out as an installed one
# does. The link is relative and lies in the build tree only: nothing of it is
# compiled in or installed.
cmake_path(SET quillet_build_samples NORMALIZE "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${quillet_bin_to_samples}")
cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${quillet_build_samples}" NORMALIZE quillet_build_samples_inside)
if(quillet_build_samples_inside AND NOT EXISTS "${quillet_build_samples}")
  cmake_path(GET quillet_build_samples PARENT_PATH quillet_build_samples_parent)
  file(MAKE_DIRECTORY "${quillet_build_samples_parent}")
  file(RELATIVE_PATH quillet_samples_link "${quillet_build_samples_parent}" "${PROJECT_SOURCE_DIR}/samples/XMLDocs")
  file(CREATE_LINK "${quillet_samples_link}" "${quillet_build_samples}" SYMBOLIC)
endif()
install(TARGETS quillet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)

# The library and the server need nothing beyond the system's library path, so
# they get no run path (Qt's project setup would give every installed target one,
# and an empty build run path padded for it reads as the current folder).
set_target_properties(qiro qiro-sample-server PROPERTIES INSTALL_RPATH "")

install(TARGETS qiro LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  NAMELINK_COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/libqiro/include/qiro.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)

# Under /usr (the packages) the pkg-config file lies in pkg-config's folder for
# this architecture, where a cross build does not take it for its own, and names
# /usr, so pkg-config gives no -I or -L for the system's own folders. Under any
# other prefix it lies in <libdir>/pkgconfig and names the prefix relative to its
# own folder, so it stays right wherever the tree is installed or moved to.
# Which is decided when the tree is installed.
file(RELATIVE_PATH quillet_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" quillet_pc_to_prefix "${quillet_pc_to_prefix}")
set(quillet_system_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(quillet_system_pc_dir lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig)
endif()
get_target_property(quillet_qiro_version qiro VERSION)
foreach(variant relocatable system)
  if(variant STREQUAL "system")
    set(quillet_pc_prefix /usr)
  else()
    set(quillet_pc_prefix "\${pcfiledir}/${quillet_pc_to_prefix}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/libqiro.pc.in
    ${CMAKE_BINARY_DIR}/packaging/${variant}/libqiro.pc @ONLY)
endforeach()
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(quillet_pc_variant system)
    set(quillet_pc_dir ${quillet_system_pc_dir})
  else()
    set(quillet_pc_variant relocatable)
    set(quillet_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${quillet_pc_dir}\" TYPE FILE
    FILES \"${CMAKE_BINARY_DIR}/packaging/\${quillet_pc_variant}/libqiro.pc\")"
  COMPONENT development)

install(TARGETS qiro-sample-server RUNTIME DESTINATION ${quillet_libexec_dir} COMPONENT program)

# With --strip (cpack strips), the binaries lose what dh_strip takes from
# Debian's own: after CMake's strip of symbols and debugging information, the
# compiler's .comment and the .note section; a library also what its relocations
# do not need. The debugging information stays in the build tree.
function(quillet_strip_like_debian target destination component)
  set(options --remove-section=.comment --remove-section=.note)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    list(APPEND options --strip-unneeded)
  endif()
  list(JOIN options "\" \"" options)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" \"${options}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()"
    COMPONENT ${component})
endfunction()
quillet_strip_like_debian(quillet ${CMAKE_INSTALL_BINDIR} program)
quillet_strip_like_debian(qiro-sample-server ${quillet_libexec_dir} program)
quillet_strip_like_debian(qiro ${CMAKE_INSTALL_LIBDIR} library)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/XMLDocs/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/quillet/XMLDocs
  COMPONENT program
  FILES_MATCHING PATTERN "*.xml")
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillet.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quillet.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  COMPONENT program)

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
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT program)
# Each package has its own folder, named after the package (GNUInstallDirs'
# DOCDIR would be doc/Quillet), with the copyright and changelog of the one source.
foreach(component_package IN ITEMS program:quillet library:libqiro1 development:libqiro-dev)
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/libqiro/WIRE-FORMAT.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libqiro-dev
  COMPONENT development)

include(cmake/Package.cmake)
