#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in the project's own Wine prefix (build-wine/ beside
# the build directories, made at the first run in about 20 s), unless WINEPREFIX names another.
# The cross builds use it as their test runner: -DCMAKE_CROSSCOMPILING_EMULATOR=$PWD/scripts/wine_run.sh
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build-wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No window, no Mono or Gecko installer on the first start.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
export DISPLAY=
exec wine "$@"
