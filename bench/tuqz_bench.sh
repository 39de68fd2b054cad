#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tuqz as gzip, xz and zstd are used: many small files at once, and one large file through a
# pipe. Prints two markdown tables (medians of interleaved runs); progress goes to stderr.
#
#   bench/tuqz_bench.sh [options] [CORPUS_DIR]
#
# The small files are the corpus (CORPUS_DIR, default ../shared/corpus beside the repository;
# generated text when there is none) end to end, cut into pieces of 2666 bytes: 945 files for
# the benchmark corpus. The large file is --size MiB of seeded pseudo-English (the text of
# bench/run.sh's scaling table): no repeats for a long-range matcher to find.
#
# Options:
#   -n N          runs per command, median reported (default 5)
#   --size MIB    size of the large file (default 16)
#   --bin DIR     use tuq, tuqx and tuqz from DIR and build nothing
#   --build-dir D build directory (default build-bench at the repository root)
#   -h, --help    this text
# gzip and zstd are left out when they are not installed (apt-get install gzip zstd).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$repo/build-bench"
runs=5
size_mib=16
bin=""
corpus=""

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    -n) runs="$2"; shift 2 ;;
    --size) size_mib="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "tuqz_bench: unknown option $1 (try --help)" >&2; exit 2 ;;
    *) corpus="$1"; shift ;;
  esac
done
[ -n "$corpus" ] || corpus="$repo/../shared/corpus"

if [ -z "$bin" ]; then
  echo "tuqz_bench: Release build in $build_dir" >&2
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTUQ_BUILD_TESTS=OFF >&2
  cmake --build "$build_dir" -j4 --target tuq tuqx tuqz >&2
  bin="$build_dir/tuqz-bench-bin"
  mkdir -p "$bin"
  for exe in tuq tuqx tuqz; do ln -sf "$build_dir/$exe/$exe" "$bin/$exe"; done
fi
bin="$(cd "$bin" && pwd)"
for exe in tuq tuqx tuqz; do
  [ -x "$bin/$exe" ] || { echo "tuqz_bench: no $exe in $bin" >&2; exit 1; }
done
peers=()
for exe in gzip zstd; do
  if command -v "$exe" >/dev/null 2>&1; then peers+=("$exe"); else
    echo "tuqz_bench: $exe is not installed and is left out" >&2
  fi
done
has() { [[ " ${peers[*]} " == *" $1 "* ]]; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tuqz-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"

# --- data ---------------------------------------------------------------------------------------
# Seeded pseudo-English, the text of bench/run.sh's scaling table.
make_text() {  # bytes seed
  python3 -c "import sys; sys.path.insert(0, '$repo/bench'); from report import make_text; \
sys.stdout.buffer.write(make_text($1, $2))"
}
if [ -d "$corpus" ] && [ -n "$(ls -A "$corpus" 2>/dev/null)" ]; then
  cat "$corpus"/* >text
  source_name="the corpus ($(ls "$corpus" | wc -l) files, $(wc -c <text) bytes)"
else
  make_text 2518771 2 >text
  source_name="generated text ($(wc -c <text) bytes)"
fi
mkdir small
split -b 2666 -a 4 text small/f
files=$(ls small | wc -l)
make_text $((size_mib << 20)) 1 >big
processors=$(nproc)

# --- timing -------------------------------------------------------------------------------------
# Runs each named command once per round, in turn, for $runs rounds; keeps the wall times.
declare -A times
time_once() {  # name command
  local start end
  start=$EPOCHREALTIME
  bash -c "$2" >/dev/null 2>&1 || { echo "tuqz_bench: failed: $2" >&2; exit 1; }
  end=$EPOCHREALTIME
  times[$1]+="$(echo "$end - $start" | bc -l) "
}
median() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# --- many small files ---------------------------------------------------------------------------
clean_small() { find small -type f ! -name 'f????' -delete; }
declare -A small_cmd small_ext
small_names=("tuqz -T0" "tuqz -T1" "tuq, shell loop" "tuq, xargs -P$processors")
small_cmd["tuqz -T0"]="'$bin/tuqz' -k -T0 small/f*"
small_cmd["tuqz -T1"]="'$bin/tuqz' -k small/f*"
small_cmd["tuq, shell loop"]="for f in small/f*; do '$bin/tuq' \"\$f\" \"\$f.tuq\" >/dev/null; done"
small_cmd["tuq, xargs -P$processors"]="printf '%s\\0' small/f* | xargs -0 -P$processors -n1 \
sh -c '\"$bin/tuq\" \"\$1\" \"\$1.tuq\" >/dev/null' _"
for n in "${small_names[@]}"; do small_ext[$n]=tuq; done
if has gzip; then
  small_names+=("gzip -9"); small_cmd["gzip -9"]="gzip -9 -k small/f*"; small_ext["gzip -9"]=gz
fi
if has zstd; then
  small_names+=("zstd -19"); small_cmd["zstd -19"]="zstd -19 -q -k small/f*"
  small_ext["zstd -19"]=zst
fi
declare -A small_size
echo "tuqz_bench: $files small files, $runs rounds" >&2
for ((round = 1; round <= runs; round++)); do
  for n in "${small_names[@]}"; do
    clean_small
    time_once "$n" "${small_cmd[$n]}"
    small_size[$n]=$(cat small/*."${small_ext[$n]}" | wc -c)
  done
done
clean_small

# --- one large file through a pipe --------------------------------------------------------------
declare -A big_c big_d big_size
big_names=()
add_big() {  # name compress-command decompress-command output
  big_names+=("$1")
  big_c[$1]="$2"
  big_d[$1]="$3"
  big_size[$1]="$4"
}
add_big "tuqz -1 (pipe)" "cat big | '$bin/tuqz' -1 >big.1.tuq" \
  "cat big.1.tuq | '$bin/tuqz' -d | cmp - big" big.1.tuq
add_big "tuq -m1 (files)" "'$bin/tuq' big big.q1.tuq -m1" "'$bin/tuqx' big.q1.tuq back && cmp back big" \
  big.q1.tuq
add_big "tuqz -5 (pipe)" "cat big | '$bin/tuqz' -5 >big.5.tuq" \
  "cat big.5.tuq | '$bin/tuqz' -d | cmp - big" big.5.tuq
add_big "tuq -m5 (files)" "'$bin/tuq' big big.q5.tuq -m5" "'$bin/tuqx' big.q5.tuq back && cmp back big" \
  big.q5.tuq
has gzip && add_big "gzip -9 (pipe)" "cat big | gzip -9 >big.gz" "cat big.gz | gzip -d | cmp - big" big.gz
has zstd && add_big "zstd -19 (pipe)" "cat big | zstd -19 --single-thread -q >big.zst" \
  "cat big.zst | zstd -d -q | cmp - big" big.zst
echo "tuqz_bench: a file of $size_mib MiB, $runs rounds" >&2
for ((round = 1; round <= runs; round++)); do
  for n in "${big_names[@]}"; do
    time_once "c $n" "${big_c[$n]}"
    time_once "d $n" "${big_d[$n]}"
  done
done
cmp big.1.tuq big.q1.tuq && cmp big.5.tuq big.q5.tuq ||
  { echo "tuqz_bench: tuqz and tuq wrote different bytes" >&2; exit 1; }

# --- tables -------------------------------------------------------------------------------------
text_bytes=$(wc -c <text)
big_bytes=$(wc -c <big)
echo "Many small files: $files files of up to 2666 bytes cut from $source_name;"
echo "wall time of the whole command, median of $runs interleaved rounds, $processors processors."
echo
echo "| command | seconds | files/s | compressed bytes | bits/byte | time ÷ tuqz -T0 |"
echo "| --- | ---: | ---: | ---: | ---: | ---: |"
base=$(median "tuqz -T0")
for n in "${small_names[@]}"; do
  t=$(median "$n")
  printf '| %s | %.3f | %.0f | %d | %.3f | %.2f |\n' "$n" "$t" "$(bc -l <<<"$files / $t")" \
    "${small_size[$n]}" "$(bc -l <<<"${small_size[$n]} * 8 / $text_bytes")" "$(bc -l <<<"$t / $base")"
done
echo
echo "One file of $size_mib MiB of generated text: MB/s = 2^20 bytes of the original per"
echo "second of wall time, median of $runs interleaved rounds; (pipe) reads standard input from cat."
echo
echo "| command | comp MB/s | decomp MB/s | compressed bytes | bits/byte |"
echo "| --- | ---: | ---: | ---: | ---: |"
for n in "${big_names[@]}"; do
  s=$(wc -c <"${big_size[$n]}")
  printf '| %s | %.2f | %.2f | %d | %.3f |\n' "$n" "$(bc -l <<<"$big_bytes / 1048576 / $(median "c $n")")" \
    "$(bc -l <<<"$big_bytes / 1048576 / $(median "d $n")")" "$s" "$(bc -l <<<"$s * 8 / $big_bytes")"
done
