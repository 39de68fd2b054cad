#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A round trip of a file larger than 4 GiB through both programs: a sparse file of zeros with
# text at both ends, compressed at -m1 and restored into a pipe that is compared with the input,
# so only the compressed file takes disk space. Checks the size report against the real sizes.
#   bench/big_file.sh [TUQ [TUQX [SIZE_IN_BYTES]]]    (default: build/, 4.5 GiB)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tuq=${1:-$root/build/tuq/tuq}
tuqx=${2:-$root/build/tuqx/tuqx}
size=${3:-$((9 << 29))}

work=$(mktemp -d "${TMPDIR:-/tmp}/tuq-big-XXXXXX")
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }
fail() {
  echo "big_file: $*" >&2
  exit 1
}

# Text at the start and the end, a hole of zeros between them.
head_text="The first lines of a big file, before the long run of zeros.
"
tail_text="And the last line, after more than four gigabytes.
"
printf '%s' "$head_text" >"$work/in"
truncate -s $((size - ${#tail_text})) "$work/in"
printf '%s' "$tail_text" >>"$work/in"
input_size=$(stat -c %s "$work/in")
((input_size == size)) || fail "the input has $input_size bytes, not $size"

start=$(now)
"$tuq" "$work/in" "$work/in.tuq" -m1 >"$work/tuq.out" || fail "tuq ended with status $?"
middle=$(now)
output_size=$(stat -c %s "$work/in.tuq")
# The report as tuq prints it, from the true sizes in 64-bit arithmetic.
saving=$((100 - output_size * 100 / input_size))
report="Reduced it from $input_size bytes to $output_size bytes."
grep -qF "$report" "$work/tuq.out" || fail "no line '$report' in: $(tail -c 300 "$work/tuq.out")"
grep -qF "Total merit deduction:  $saving%" "$work/tuq.out" ||
  fail "no saving of $saving% in: $(tail -c 300 "$work/tuq.out")"

mkfifo "$work/restored"
"$tuqx" "$work/in.tuq" "$work/restored" >"$work/tuqx.out" &
tuqx_pid=$!
cmp "$work/in" "$work/restored" || fail "the restored file differs"
wait "$tuqx_pid" || fail "tuqx ended with status $?"
end=$(now)
grep -qF "Done." "$work/tuqx.out" || fail "tuqx did not say Done."

awk -v n="$input_size" -v c="$output_size" -v p="$saving" -v a="$start" -v b="$middle" -v e="$end" \
  'BEGIN { printf "round trip of %s bytes (compressed to %s, saving %s%%): tuq %.1f s, tuqx %.1f s\n",
           n, c, p, b - a, e - b }'
