# Builds that reuse earlier work, in this folder or in another clone.
#
# The compiler records where it ran (debug information's compilation folder,
# __FILE__). Every build maps the folder that holds both the sources and the
# build out of those paths, so the same sources give the same objects wherever
# the clone lies, with or without a cache. That is what lets ccache hand one
# clone's objects to another: with debug information it hashes the compilation
# folder, and it hashes it after this mapping; leaving that folder out of the
# hash instead (hash_dir = false) would hand a clone objects whose debug
# information names another clone's folder.
#
# Where Debian's ccache is installed, every compile goes through it, with its
# base_dir at that same folder: it hashes the paths under it relative to where
# the compiler runs, so a clone elsewhere finds what another clone cached.
# Sources come out as relative paths ("../../ui/X.cpp" beside the compilation
# folder "build/ui"): the same file as without the cache, only spelled from the
# build folder. -DQUILLET_COMPILER_CACHE=OFF builds without it.
#
# Included right after project(), before any target exists.

option(QUILLET_COMPILER_CACHE "Compile through ccache where it is installed" ON)

# The nearest folder that holds both the sources and the build.
set(quillet_build_root ${CMAKE_SOURCE_DIR})
cmake_path(IS_PREFIX quillet_build_root ${CMAKE_BINARY_DIR} NORMALIZE quillet_holds_build)
while(NOT quillet_holds_build)
  cmake_path(GET quillet_build_root PARENT_PATH quillet_build_root)
  cmake_path(IS_PREFIX quillet_build_root ${CMAKE_BINARY_DIR} NORMALIZE quillet_holds_build)
endwhile()

# Paths under it are recorded relative to it: ui/X.cpp, build/ui.
if(NOT quillet_build_root STREQUAL "/")
  add_compile_options(-ffile-prefix-map=${quillet_build_root}/=)
endif()

if(QUILLET_COMPILER_CACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  find_program(QUILLET_CCACHE ccache)
  if(QUILLET_CCACHE)
    # ccache 4.7 takes its settings from the environment only.
    set(quillet_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${quillet_build_root} ${QUILLET_CCACHE})
    set(CMAKE_C_COMPILER_LAUNCHER ${quillet_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${quillet_launcher})
  endif()
endif()
