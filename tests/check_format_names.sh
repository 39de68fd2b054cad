#!/bin/sh
# SPDX-License-Identifier: MIT
# Every name that doc/format.md sets in backticks must still stand where it points: a function,
# type, field or constant in the code of core/ or include/ (comments do not count), a file or
# directory of the tree, a test in tests/, or a program's directory. Hex numbers, options, byte
# strings and the FORMAT: mark are not names.
#   check_format_names.sh SOURCE_DIR
set -u
root=$1
doc=$root/doc/format.md
[ -f "$doc" ] || { echo "no $doc"; exit 1; }

# The code of core/ and include/ without its // comments, once.
code=$(find "$root/core" "$root/include" -name '*.h' -o -name '*.cpp' | sort | xargs sed 's://.*$::')

missing=$(grep -o '`[^`]*`' "$doc" | tr -d '`' | sort -u | while read -r name; do
  case $name in
    */* | *.md | *.cpp | *.h)
      # A path from the root of the tree.
      [ -e "$root/$name" ] || echo "$name: no such file"
      ;;
    *.*)
      # A test, Suite.Name.
      suite=${name%%.*}
      test=${name#*.}
      grep -rqE "TEST(_F|_P)?\\($suite, *$test\\)" "$root/tests" || echo "$name: no such test"
      ;;
    *)
      if echo "$name" | grep -qE '^[A-Za-z_][A-Za-z0-9_]*$' && ! echo "$name" | grep -qE '^0x'; then
        if [ -d "$root/$name" ] && [ -f "$root/$name/CMakeLists.txt" ]; then
          :  # a program
        elif ! printf '%s\n' "$code" | grep -qw -- "$name"; then
          echo "$name: not in the code of core/ or include/"
        fi
      fi
      ;;
  esac
done)
if [ -n "$missing" ]; then
  echo "doc/format.md names what the tree no longer has:"
  echo "$missing"
  exit 1
fi
