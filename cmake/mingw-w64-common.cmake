# SPDX-License-Identifier: MIT
# What both Windows toolchains share; TUQ_MINGW_TRIPLET names the target. The compilers are the
# posix-threads variants, whose C++ runtime has std::thread. Programs and libraries link the C++
# and GCC runtimes statically (-static in the project), so they import only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${TUQ_MINGW_TRIPLET})

set(CMAKE_C_COMPILER ${TUQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TUQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TUQ_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TUQ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
