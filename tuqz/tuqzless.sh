#!/bin/sh
# SPDX-License-Identifier: MIT
# tuqzless: less(1) over files compressed by tuqz, each restored on the way as less opens it;
# other files are shown as they are, standard input is restored when it is compressed.
# Usage: tuqzless [LESS_OPTION]... [FILE]...

# The tuqzcat beside this script, else the one on the PATH.
here=$(dirname -- "$0")
if [ -x "$here/tuqzcat" ]; then TUQZLESS_TUQZCAT=$here/tuqzcat; else TUQZLESS_TUQZCAT=tuqzcat; fi
export TUQZLESS_TUQZCAT

files=no
for argument in "$@"; do
  case $argument in
    -*) ;;
    *) files=yes ;;
  esac
done
if [ $files = no ]; then
  "$TUQZLESS_TUQZCAT" -f | less "$@"
  exit
fi
# less runs this for each file it opens, with the name quoted for the shell; what it prints is
# shown in place of the file, and a file for which it prints nothing is shown as it is.
LESSOPEN='|name=%s; case $name in *.tuq) "$TUQZLESS_TUQZCAT" -- "$name" ;; esac'
export LESSOPEN
exec less "$@"
