#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the Windows builds and their tests need, when it is missing: Debian's mingw-w64
# cross compilers (posix threads) for 64 and 32 bits, unzip for the zips' tests, tmux for a
# console that Ctrl-C is typed on, Wine for 64-bit programs (wine64) and, through the i386
# architecture, for 32-bit ones (wine32). A wine32 that cannot be installed leaves the 32-bit
# programs untested; the exit status is 0 all the same.
set -euo pipefail
cd "$(dirname "$0")"
missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v i686-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-i686-posix)
command -v wine >/dev/null || missing+=(wine64)
[[ -f /usr/src/googletest/googletest/CMakeLists.txt ]] || missing+=(googletest)
command -v groff >/dev/null || missing+=(groff-base)
command -v unzip >/dev/null || missing+=(unzip)
command -v tmux >/dev/null || missing+=(tmux)
./install_packages.sh "${missing[@]}"

if ! dpkg -s wine32:i386 >/dev/null 2>&1; then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "Installing wine32:i386 ..."
  if ! { $sudo dpkg --add-architecture i386 && $sudo apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq wine32:i386 >/dev/null; }; then
    echo "wine32 could not be installed: the 32-bit Windows programs are built but not run" >&2
  fi
fi
