#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine, quietly, in the project's own Wine prefix (build-wine/ beside
# the build directories, made at the first run in about 20 s), unless WINEPREFIX names another.
# The cross builds use it as their test runner: -DCMAKE_CROSSCOMPILING_EMULATOR=$PWD/scripts/wine_run.sh
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build-wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No window, no Mono or Gecko installer on the first start.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
export DISPLAY=
# Debian's Wine has no preloader, so nothing holds the addresses that Wine needs at fixed places
# (its shared user data at 0x7ffe0000) before the kernel places the loader's heap: with address
# space randomisation the heap lands on them about once in a few thousand starts, and Wine ends
# with status 1 after "Application could not be started" on standard output. Without the
# randomisation (setarch -R) the heap starts right after the loader. Where that personality
# cannot be set (a container may forbid it), Wine runs as it is.
if setarch -R true 2>/dev/null; then exec setarch -R wine "$@"; fi
exec wine "$@"
