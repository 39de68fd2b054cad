#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs one of them for a given time on the seed corpus that the build writes.
#   fuzz/run.sh expand|roundtrip|model SECONDS [LIBFUZZER_OPTION...]
# Exits non-zero on any finding; the input that caused it lands in build-fuzz/findings/TARGET/.
# Installs clang and its fuzzer runtime with apt-get when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 2)); then
  echo "usage: $0 expand|roundtrip|model SECONDS [LIBFUZZER_OPTION...]" >&2
  exit 2
fi
target=${1%_fuzzer}
seconds=$2
shift 2
case "$target" in
  expand | roundtrip | model) ;;
  *)
    echo "$0: no fuzz target '$target' (expand, roundtrip, model)" >&2
    exit 2
    ;;
esac
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

need_packages() {
  local missing=()
  command -v clang++ >/dev/null || missing+=(clang)
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  if command -v clang++ >/dev/null; then
    local runtime
    runtime=$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a
    [[ -f $runtime ]] || missing+=("libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev")
  else
    missing+=(libclang-rt-dev)
  fi
  scripts/install_packages.sh "${missing[@]}"
}

need_packages
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTUQ_FUZZ=ON -DTUQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "${FUZZ_BUILD_JOBS:-4}" --target "${target}_fuzzer"

# New inputs go to a corpus of the build's own, never to the source tree.
corpus=$BUILD_DIR/corpus/$target
findings=$BUILD_DIR/findings/$target
mkdir -p "$corpus" "$findings"
# A few KiB exercise every path: a compressed file of 4 KiB decodes to up to the expand target's
# cap of 1 MiB, and 2 KiB of input age the model several times under every method (4 KiB of
# symbols for the model target, which codes one method per input).
max_len=4096
[[ $target == roundtrip ]] && max_len=2048
"$BUILD_DIR/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$@" \
  "$corpus" "$BUILD_DIR/fuzz/seeds/$target"
