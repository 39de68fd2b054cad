#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-program benchmark: builds tuq/tuqx in Release mode, installs the peer
# compressors it lacks, and prints markdown tables (see bench/README.md).
#
#   bench/run.sh [options] [CORPUS_DIR]
#
# CORPUS_DIR defaults to ../shared/corpus relative to the repository root;
# when it does not exist a small generated set is used instead.
#
# Options:
#   -n N            runs per cell in Table 1, median reported, and rounds in
#                   Table 3 (default 5)
#   -r N            runs per cell in Table 2 (default 3)
#   -t SECONDS      timeout per command (default 600); the cell says "timeout"
#   --sizes LIST    Table 2 sizes in MiB, comma separated (default 1,4,16,64;
#                   "none" skips Table 2)
#   --methods LIST  Table 2 methods (default 1,3,5)
#   --tables LIST   which tables to make (default 1,2,3)
#   --per-file-bpb  time only corpus.cat; the single files get bits/byte only
#   --cpu-time      report user+sys CPU time instead of wall-clock time
#   --long-run S    Table 2: a cell whose first compress + decompress takes
#                   over S seconds (default 120) is not repeated
#   --max-mem GIB   skip Table 2 sizes whose estimated memory passes this
#                   (default 8)
#   --quick         smoke test: -n 1 -r 1 --sizes 1 --per-file-bpb -t 120, no Table 3
#   -o FILE         also write the tables to FILE
#   --build-dir DIR build directory (default build-bench at the repo root)
#   --bin DIR       use tuq and tuqx from DIR and build nothing
#   --no-install    do not try to install missing peers
#   -h, --help      this text
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$repo/build-bench"
corpus=""
bin=""
install=1
args=()
output=""

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    -n) args+=(--runs "$2"); shift 2 ;;
    -r) args+=(--scale-runs "$2"); shift 2 ;;
    -t) args+=(--timeout "$2"); shift 2 ;;
    --sizes) args+=(--sizes "$2"); shift 2 ;;
    --methods) args+=(--methods "$2"); shift 2 ;;
    --tables) args+=(--tables "$2"); shift 2 ;;
    --per-file-bpb) args+=(--bpb-only-files); shift ;;
    --cpu-time) args+=(--cpu-time); shift ;;
    --long-run) args+=(--long-run "$2"); shift 2 ;;
    --max-mem) args+=(--max-mem-gib "$2"); shift 2 ;;
    --quick) args=(--runs 1 --scale-runs 1 --sizes 1 --bpb-only-files --tables 1,2
                   --timeout 120 "${args[@]}"); shift ;;
    -o) output="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --no-install) install=0; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "bench: unknown option $1 (try --help)" >&2; exit 2 ;;
    *) corpus="$1"; shift ;;
  esac
done

[ -n "$corpus" ] || corpus="$repo/../shared/corpus"
mkdir -p "$build_dir"
build_dir="$(cd "$build_dir" && pwd)"
notes=()

# --- peers -------------------------------------------------------------------
declare -A pkg_of=([gzip]=gzip [bzip2]=bzip2 [xz]=xz-utils [zstd]=zstd
                   [7zz]=7zip)
missing=()
for exe in gzip bzip2 xz zstd 7zz; do
  command -v "$exe" >/dev/null 2>&1 || missing+=("${pkg_of[$exe]}")
done
[ -x /usr/bin/time ] || missing+=(time)  # GNU time measures peak memory
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$install" -eq 1 ]; then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
      if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        sudo=(sudo -n)
      else
        sudo=(none)
      fi
    fi
    if [ "${sudo[0]:-}" = none ] || ! command -v apt-get >/dev/null 2>&1; then
      echo "bench: cannot install ${missing[*]} (not root or no apt-get);" \
           "those tools are left out" >&2
    else
      echo "bench: installing ${missing[*]}" >&2
      if ! { "${sudo[@]}" apt-get update -qq &&
             DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq \
               --no-install-recommends "${missing[@]}"; } >&2; then
        echo "bench: installing ${missing[*]} failed; missing tools are" \
             "left out" >&2
      fi
    fi
  else
    echo "bench: --no-install: ${missing[*]} left out" >&2
  fi
fi

# --- build -------------------------------------------------------------------
compiler="unknown"
if [ -z "$bin" ]; then
  echo "bench: Release build in $build_dir" >&2
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release \
        -DTUQ_BUILD_TESTS=OFF >&2
  if ! cmake --build "$build_dir" -j4 --target tuq tuqx >&2; then
    cmake --build "$build_dir" -j4 >&2
  fi
  bin="$build_dir/bench-bin"
  mkdir -p "$bin"
  for exe in tuq tuqx; do
    found="$build_dir/$exe/$exe"
    [ -x "$found" ] || found="$(find "$build_dir" -path "$bin" -prune -o \
                                -type f -name "$exe" -perm -u+x -print |
                                head -n 1)"
    [ -n "$found" ] || { echo "bench: built no $exe" >&2; exit 1; }
    ln -sf "$found" "$bin/$exe"
  done
  cxx="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
  flags="$(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:[A-Z]*=//p' \
           "$build_dir/CMakeCache.txt")"
  [ -n "$cxx" ] && compiler="$("$cxx" --version | head -n 1), Release ($flags)"
else
  bin="$(cd "$bin" && pwd)"
  compiler="prebuilt binaries from $bin"
  notes+=(--note "tuq and tuqx taken from $bin, not built by this run")
fi

args+=(--bin "$bin" --repo "$repo" --work "$build_dir/work.$$"
       --data-dir "$build_dir/data" --compiler "$compiler")
[ -d "$corpus" ] && args+=(--corpus "$corpus")
[ -n "$output" ] && args+=(--output "$output")

exec python3 "$repo/bench/report.py" "${args[@]}" "${notes[@]}"
