#!/bin/sh
# SPDX-License-Identifier: MIT
# tuqzgrep: grep(1) through files compressed by tuqz, as if they were restored; other files are
# searched as they are, and standard input is restored (or searched as it is, when it is not
# compressed).
# Usage: tuqzgrep [GREP_OPTION]... PATTERN [FILE]...
#        tuqzgrep [GREP_OPTION]... -e PATTERN... [FILE]...
# Exit status as grep's: 0 a line was selected, 1 none was, 2 an error (a file that could not be
# read or restored), whatever the other files gave.

here=$(dirname -- "$0")
if [ -x "$here/tuqzcat" ]; then tuqzcat=$here/tuqzcat; else tuqzcat=tuqzcat; fi

# grep's options as given, each quoted for the shell, and whether a pattern came among them.
options=
pattern_given=no
no_names=no
with_names=no
quote() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
while [ $# -gt 0 ]; do
  case $1 in
    --) shift; break ;;
    -e | -f | --regexp | --file)
      [ $# -ge 2 ] || { echo "tuqzgrep: option '$1' requires an argument" >&2; exit 2; }
      options="$options $(quote "$1") $(quote "$2")"; pattern_given=yes; shift 2; continue ;;
    -m | -A | -B | -C | -d | -D | --max-count | --after-context | --before-context | --context | \
    --binary-files | --devices | --directories | --label | --group-separator)
      [ $# -ge 2 ] || { echo "tuqzgrep: option '$1' requires an argument" >&2; exit 2; }
      options="$options $(quote "$1") $(quote "$2")"; shift 2; continue ;;
    --regexp=* | --file=* | -e?* | -f?*) pattern_given=yes ;;
    -r | -R | --recursive | --dereference-recursive)
      echo "tuqzgrep: $1 is not supported; use find and xargs" >&2; exit 2 ;;
    -h | --no-filename) no_names=yes ;;
    -H | --with-filename) with_names=yes ;;
    -?*) ;;
    *) break ;;
  esac
  options="$options $(quote "$1")"
  shift
done
if [ $pattern_given = no ]; then
  [ $# -ge 1 ] || { echo "Usage: tuqzgrep [GREP_OPTION]... PATTERN [FILE]..." >&2; exit 2; }
  options="$options -e $(quote "$1")"
  shift
fi

# Runs tuqzcat with the arguments into grep, with grep's options and the label words before
# them; sets found to grep's status, or to 2 when tuqzcat failed. A warning of tuqzcat (2: data
# after the end) is no failure, and neither is the SIGPIPE that ends it when grep stops reading
# early (-q, -l, -m): grep has its answer then.
search() {
  label=$1
  shift
  exec 3>&1
  statuses=$( { { "$tuqzcat" "$@" 3>&- 4>&-; echo "restored $?" >&4; } |
                eval "grep $options $label" >&3 3>&- 4>&-; echo "found $?" >&4; } 4>&1)
  exec 3>&-
  restored=$(printf '%s\n' "$statuses" | sed -n 's/^restored //p')
  found=$(printf '%s\n' "$statuses" | sed -n 's/^found //p')
  case $restored in
    0 | 2) ;;
    *)
      case $(kill -l "$restored" 2>/dev/null) in
        PIPE | SIGPIPE) [ "$found" = 0 ] || found=2 ;;
        *) found=2 ;;
      esac ;;
  esac
}

if [ $# -eq 0 ]; then
  search "" -f
  exit $found
fi
# With several files each line is named after its file, as grep names them.
if [ $# -gt 1 ] && [ $no_names = no ]; then with_names=yes; fi
status=1
for file in "$@"; do
  names=
  [ $with_names = yes ] && names=-H
  case $file in
    -) search "$names" -f ;;
    *.tuq) search "$names --label=$(quote "$file")" -- "$file" ;;
    *)
      eval "grep $options $names -- \"\$file\""
      found=$? ;;
  esac
  case $found in
    0) [ $status = 2 ] || status=0 ;;
    1) ;;
    *) status=2 ;;
  esac
done
exit $status
