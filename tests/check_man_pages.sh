#!/bin/sh
# SPDX-License-Identifier: MIT
# The manual pages in DIR (as the build writes them) render without a single groff warning, carry
# the VERSION, and name the texts that the programs print: methods, diagnostics, the closing
# lines; every tuq_ and TUQ_ name in libtuq(3) is one that HEADER declares.
#   check_man_pages.sh DIR HEADER VERSION
# Exit 77 (skipped) without groff.
set -u
dir=$1
header=$2
version=$3
command -v groff >/dev/null 2>&1 || { echo "groff is not installed"; exit 77; }
status=0
for page in "$dir/tuq.1" "$dir/tuqx.1" "$dir/tuqz.1" "$dir/tuqzgrep.1" "$dir/tuqzless.1" \
  "$dir/libtuq.3"; do
  warnings=$(groff -ww -z -man -t "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page: $warnings"
    status=1
  fi
  if ! grep -q "^\.TH .* \"tuq $version\" " "$page"; then
    echo "$page: its .TH line does not name tuq $version"
    status=1
  fi
done
# libtuq(3) describes the interface in brief: a name that the header no longer declares is stale.
# (tuq::tuq_static and its kind are CMake's targets, not the header's.)
for name in $(grep -o '\(^\|[^:A-Za-z]\)\(tuq\|TUQ\)_[A-Za-z0-9_]*' "$dir/libtuq.3" |
  sed 's/^[^A-Za-z]//' | sort -u); do
  case $name in
    tuq_stream_set_ | TUQ_ERROR_) ;; # the family, named as such
    *) grep -q "\<$name\>" "$header" || { echo "libtuq.3 names $name, which $header lacks"; status=1; } ;;
  esac
done

# Rendered on very long lines, so no text is broken by a line end or a hyphen.
render() { groff -man -t -Tutf8 -rLL=2000n -P-cbou "$1" 2>/dev/null | tr -s ' \t' '  '; }
check() {
  page=$1
  shift
  text=$(render "$page")
  for want in "$@"; do
    case $text in
      *"$want"*) ;;
      *) echo "$page does not show: $want"; status=1 ;;
    esac
  done
}
common="Fast (Worse Compression)|Normal (Better Compression)|Slow (Good Compression)|\
Slower (Very Good Compression)|Slowest (Best Compression)|Fatal error: |Could not find file|\
Fatal error aborting program!|is both the input and the output file|is both the output and the message stream|\
Out of memory: the context model outgrew the memory available."
IFS='|'
# shellcheck disable=SC2086
check "$dir/tuq.1" $common "Reduced it from" "Total merit deduction:" "-m1" "-m5"
# shellcheck disable=SC2086
check "$dir/tuqx.1" $common "is not a compressed file" "Done." \
  "The compressed data is damaged: it escapes below the lowest context."
check "$dir/tuqz.1" "already exists; not overwritten" "already has .tuq suffix -- unchanged" \
  "unknown suffix -- ignored" "is a directory -- ignored" "is a symbolic link -- ignored" \
  "is not a directory or a regular file - ignored" "other links -- file ignored" \
  "is set-user-ID on execution - ignored" "is set-group-ID on execution - ignored" \
  "has the sticky bit set - file ignored" "decompression OK, trailing data ignored" \
  "unexpected end of file" "not in tuq format" "the compressed data is damaged" \
  "out of memory: the context model outgrew the memory available" \
  "compressed data not written to a terminal. Use -f to force compression." \
  "compressed data not read from a terminal. Use -f to force decompression." \
  "overwrite (y or n)?" "--threads=" "--suffix=" "-1, --fast" "-5, --best" "tar -I tuqz" \
  "will be the output of" "is named twice -- ignored" "names the same file as" \
  "moved or replaced during the run -- not removed" "changed while it was read" \
  "the input is also standard output" "stdout: Bad file descriptor" "--memory=" "--max-output=" \
  "; raise it with --memory=SIZE (--memory=0: no cap)" \
  "; raise it with --max-output=SIZE (--max-output=0: no cap)" "--no-check" \
  "the restored data does not match its checksum: the file is damaged" \
  "no trailer with its sizes: decoded to list it" "its trailer says it restores to"
exit $status
