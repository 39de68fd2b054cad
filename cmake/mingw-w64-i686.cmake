# SPDX-License-Identifier: MIT
# Cross-builds tuq.exe, tuqx.exe and the library for 32-bit Windows with Debian's mingw-w64
# (g++-mingw-w64-i686-posix):
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(TUQ_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
# For processors with SSE2, which every Windows since 8 requires: the model's scans take their
# vector forms, in 0.63 to 0.72 of the plain loops' time (under Wine). The compiler assumes a
# 4-byte aligned stack on entry, as Windows and other compilers' callers give it, and realigns
# where a vector needs 16 bytes (-mstackrealign makes the same code).
set(CMAKE_C_FLAGS_INIT -msse2)
set(CMAKE_CXX_FLAGS_INIT -msse2)
