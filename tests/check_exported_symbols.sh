#!/bin/sh
# SPDX-License-Identifier: MIT
# Compares the dynamic symbols that a shared library defines with the list of the public
# interface: any symbol more or less fails. Every symbol must belong to the version node TUQ_1.
#   check_exported_symbols.sh LIBRARY LIST
set -eu
library=$1
list=$2
got=$(mktemp)
want=$(mktemp)
trap 'rm -f "$got" "$want"' EXIT
nm -D --defined-only "$library" | awk '$2 != "A" { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' \
  >"$got.raw"
if grep -v '@@TUQ_1$' "$got.raw"; then
  echo "symbols outside the version node TUQ_1 (above)" >&2
  rm -f "$got.raw"
  exit 1
fi
sed 's/@@TUQ_1$//' "$got.raw" | c++filt | sort -u >"$got"
rm -f "$got.raw"
grep -v '^#' "$list" | sed '/^$/d' | sort -u >"$want"
if ! diff -u "$want" "$got"; then
  echo "the exported symbols of $library differ from $list (- listed only, + exported only)" >&2
  exit 1
fi
echo "$(wc -l <"$got") exported symbols, as listed"
