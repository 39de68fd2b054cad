#!/bin/sh
# SPDX-License-Identifier: MIT
# The core's modules depend one way: the model on nothing but its arena (which takes its address
# space from the platform layer) and the shared symbols, each coder half on the bits and the
# shared arithmetic and never on the other half. Every quoted include of the files below must be
# one that its module may name; system headers are free.
#   check_includes.sh CORE_DIR
set -u
core=$1
status=0

# Files (a shell pattern under CORE_DIR), then the headers they may include. model_testing.cpp,
# the tests' view of the model and of the decompression loop, is no part of the model's module.
rules='
model.h model.cpp model_nodes.h model_parts.h model_scan*.h|arena.h model.h model_nodes.h model_parts.h model_scan.h model_scan_plain.h model_scan_sse2.h symbols.h tuq/error.h
arena.h arena.cpp|arena.h platform.h
symbols.h|
coder.h|symbols.h
bits.h bits.cpp|bits.h symbols.h tuq/error.h
encoder.h encoder.cpp|encoder.h bits.h coder.h symbols.h
decoder.h decoder.cpp|decoder.h bits.h coder.h symbols.h
'

problems=$(echo "$rules" | while IFS='|' read -r patterns allowed; do
  [ -z "$patterns" ] && continue
  for pattern in $patterns; do
    for file in "$core"/$pattern; do
      [ -f "$file" ] || continue
      grep -o '^#include "[^"]*"' "$file" | sed 's/^#include "//; s/"$//' | while read -r header; do
        case " $allowed " in
          *" $header "*) ;;
          *) echo "$(basename "$file") includes $header, which its module may not depend on" ;;
        esac
      done
    done
  done
done)
if [ -n "$problems" ]; then
  echo "$problems"
  status=1
fi
# A rule that matches no file would check nothing: the model's and the coder's files must be there.
if [ ! -f "$core/model.cpp" ] || [ ! -f "$core/decoder.h" ]; then
  echo "no core sources in $core"
  status=1
fi
exit $status
