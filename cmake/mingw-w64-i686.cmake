# SPDX-License-Identifier: MIT
# Cross-builds tuq.exe, tuqx.exe and the library for 32-bit Windows with Debian's mingw-w64
# (g++-mingw-w64-i686-posix):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(TUQ_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
