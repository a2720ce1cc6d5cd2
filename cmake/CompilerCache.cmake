# Compiles C and C++ through ccache when it is installed, so that every build of this machine
# (another clone, the wheel's, a fresh build folder) reuses what one of them compiled.
#
# The launcher sets ccache's base folder to this source tree and leaves the build folder out of
# the hash: paths inside the tree are hashed relative to the build folder, so two clones in
# different places, each built in its own `build` (or `build-wheel`), share their results. It
# also names the compiler by its real path: ccache hashes the compiler's name, and `c++` (what
# CMake picks) and `g++` (what pip's build picks) are the same program. The assembler is left
# out on purpose: ccache cannot see the files an `.incbin` pulls in (korvo-sim's page).
option(KORVO_CCACHE "Compile through ccache when it is installed" ON)
find_program(KORVO_CCACHE_PROGRAM ccache)
if(KORVO_CCACHE AND KORVO_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_korvo_launcher ${CMAKE_BINARY_DIR}/ccache-launcher)
  file(CONFIGURE OUTPUT ${_korvo_launcher}.in @ONLY CONTENT [[#!/bin/sh
compiler=$(readlink -f "$(command -v "$1")") && shift || exit 1
CCACHE_BASEDIR='@PROJECT_SOURCE_DIR@' CCACHE_NOHASHDIR=1 exec '@KORVO_CCACHE_PROGRAM@' "$compiler" "$@"
]])
  file(COPY_FILE ${_korvo_launcher}.in ${_korvo_launcher} ONLY_IF_DIFFERENT)
  file(CHMOD ${_korvo_launcher} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_C_COMPILER_LAUNCHER ${_korvo_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_korvo_launcher})
  message(STATUS "Compiler cache: ${KORVO_CCACHE_PROGRAM}")
endif()
