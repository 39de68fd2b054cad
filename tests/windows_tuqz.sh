#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tuqz.exe under Wine: a table of command lines run by tuqz.exe and by the Linux tuqz side by
# side on the same files, which must give the same status, the same standard output and error and
# the same files; then what is Windows' own: FILE patterns expanded as Windows programs do, times
# and attributes kept, devices refused, binary data through cmd's redirections, names outside the
# ANSI code page, and Ctrl-C on a console removing the partial output.
#   usage: windows_tuqz.sh WINDIR LINUXDIR    WINDIR holds tuqz.exe (or is a build directory),
#                                             LINUXDIR the Linux tuqz (the same)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../scripts/wine_run.sh

find_program() {  # DIR NAME: DIR/NAME or DIR/tuqz/NAME (a build directory)
  if [[ -f $1/$2 ]]; then echo "$(cd "$1" && pwd)/$2"; elif [[ -f $1/tuqz/$2 ]]; then
    echo "$(cd "$1/tuqz" && pwd)/$2"; else echo "no $2 in $1" >&2; exit 2; fi
}
win=$(find_program "${1:?usage: windows_tuqz.sh WINDIR LINUXDIR}" tuqz.exe)
linux=$(find_program "${2:?usage: windows_tuqz.sh WINDIR LINUXDIR}" tuqz)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[[ -n ${TUQZ_KEEP:-} ]] && trap 'echo "kept $work"' EXIT
cd "$work" || exit 2
export LC_ALL=C.UTF-8
mkdir bin
cp "$win" bin/tuqz.exe
win=$work/bin/tuqz.exe

# shellcheck source=windows_check.sh
source "$here/windows_check.sh"

# The files of every case: text, binary bytes with CR LF pairs, lone CRs and 0x1A, an empty file,
# a compressed file, one cut short, one that is no compressed file, and a folder with files.
make_files() {
  head -c 60000 "$here/../README.md" >a.txt
  {
    printf 'line\r\nlone\rcr\n\x1a\x1a\r\n'
    for ((i = 0; i < 256; i++)); do printf "\\x$(printf %02x $i)"; done
    printf '\r\n%.0s' {1..200}
  } >b.bin
  : >empty.txt
  "$linux" -c a.txt >c.txt.tuq
  head -c 100 c.txt.tuq >cut.tuq
  printf 'not compressed' >plain.tuq
  mkdir -p dir/sub
  printf 'one' >dir/one.txt
  printf 'two' >dir/sub/two.txt
  cp a.txt exists.txt
  printf 'old' >exists.txt.tuq
}

# Runs one command line in L/ with the Linux tuqz and in W/ with tuqz.exe, on fresh copies of the
# files, and compares what they did.
same() {  # ARGUMENTS...
  rm -rf L W
  mkdir L W
  (cd L && make_files)
  cp -a L/. W/
  (cd L && "$linux" "$@" >../l.out 2>../l.err </dev/null; echo $? >../l.status)
  (cd W && "$wine_run" "$win" "$@" >../w.out 2>../w.err </dev/null; echo $? >../w.status)
  local what="tuqz $*"
  check "$what: status $(cat l.status) as on Linux" cmp -s l.status w.status ||
    echo "  Windows status $(cat w.status)"
  check "$what: standard output as on Linux" cmp -s l.out w.out
  check "$what: messages as on Linux" cmp -s l.err w.err ||
    diff l.err w.err | sed 's/^/  /'
  check "$what: files as on Linux" diff -r L W >/dev/null ||
    diff -r L W | head -5 | sed 's/^/  /'
}

same a.txt
same -k a.txt b.bin empty.txt
same -v -1 a.txt
same -9 -k b.bin
same -d c.txt.tuq
same -dk -v c.txt.tuq
same -t c.txt.tuq cut.tuq plain.tuq
same -l c.txt.tuq
same -c b.bin
same -dc c.txt.tuq
same missing.txt
same -d a.txt
same exists.txt
same -f exists.txt
same -k a.txt a.txt
same -T 2 -k a.txt b.bin empty.txt
same dir
same -r dir
same -r -d -T 0 dir
same --memory=1K -k a.txt
same -x a.txt
same --bogus
same -S '' a.txt
same -V

# What is Windows' own. Runs cmd with a batch file of the lines given (cmd reads patterns and
# quotes itself; a line handed to cmd /c would reach it through Wine's quoting).
batch() {  # LINE...
  printf '%s\r\n' '@echo off' "$@" >run.bat
  "$wine_run" cmd /c run.bat >out.txt 2>err.txt </dev/null
  status=$?
}
fresh() { rm -rf F && mkdir F && cd F && make_files && cp "$win" . ; }

# Patterns: expanded in the order of the names, quoted ones taken as they are, one that matches
# nothing reported as a missing file.
(fresh && printf 'x' >z.txt && batch 'tuqz.exe -k ?.txt dir\*.txt' 'echo status %ERRORLEVEL%' &&
  { cat out.txt err.txt; ls; } >../patterns.txt)
check "a pattern compresses every file it matches" \
  bash -c "[[ -f F/a.txt.tuq && -f F/z.txt.tuq && -f F/dir/one.txt.tuq ]]"
check "... and nothing else" \
  bash -c "[[ ! -e F/empty.txt.tuq && ! -e F/b.bin.tuq && ! -e F/dir/sub/two.txt.tuq ]]"
check "... with status 0" grep -q 'status 0' patterns.txt
(fresh && batch 'tuqz.exe "*.txt"' 'echo status %ERRORLEVEL%' 'tuqz.exe -k *.nothing' \
  'echo status %ERRORLEVEL%' && cat out.txt err.txt >../quoted.txt)
check "a quoted pattern is a name" grep -q '^tuqz: \*\.txt: No such file or directory' quoted.txt
check "a pattern that matches nothing is a missing file" \
  grep -q '^tuqz: \*\.nothing: No such file or directory' quoted.txt
check "... with status 1" bash -c "[[ \$(grep -c 'status 1' quoted.txt) == 2 ]]"
check "a quoted pattern expands nothing" test ! -e F/a.txt.tuq

# Times and attributes go to the output; no owner or access list is copied.
(fresh && touch -d '2001-02-03 04:05:06' a.txt &&
  batch 'attrib +r a.txt' 'tuqz.exe -k a.txt' 'attrib a.txt.tuq' &&
  cat out.txt >../attributes.txt && stat -c %Y a.txt a.txt.tuq >../times.txt)
check "the output has the input's modification time" \
  bash -c "[[ \$(sed -n 1p times.txt) == \$(sed -n 2p times.txt) && \$(sed -n 1p times.txt) == 981173106 ]]"
# Wine keeps no hidden attribute on this file system (attrib +h does not stay): read-only shows.
check "the output has the input's attributes (read-only)" \
  bash -c "cut -c 1-12 attributes.txt | grep -q R"
# A read-only input is not removed, as del refuses it: the output stays, with status 1.
(fresh && batch 'attrib +r a.txt' 'tuqz.exe a.txt' 'echo status %ERRORLEVEL%' &&
  cat out.txt err.txt >../readonly.txt)
check "a read-only input stays, with an error" \
  bash -c "grep -q 'tuqz: a.txt: Permission denied' readonly.txt && grep -q 'status 1' readonly.txt && [[ -f F/a.txt && -f F/a.txt.tuq ]]"

# Devices and the file that standard output is redirected to are refused.
(fresh && batch 'tuqz.exe NUL' 'echo status %ERRORLEVEL%' 'tuqz.exe -c a.txt >> a.txt' \
  'echo status %ERRORLEVEL%' && cat out.txt err.txt >../refusals.txt && cmp -s a.txt ../L/a.txt &&
  echo whole >>../refusals.txt)
check "NUL is refused as a device" \
  bash -c "grep -q '^tuqz: NUL is not a directory or a regular file - ignored' refusals.txt && grep -q 'status 2' refusals.txt"
check "the input that standard output appends to is refused" \
  bash -c "grep -q '^tuqz: a.txt: the input is also standard output' refusals.txt && grep -q 'status 1' refusals.txt && grep -q whole refusals.txt"

# Binary data through cmd's redirections: the same bytes as the file's compression.
(fresh && batch 'tuqz.exe < b.bin > piped.tuq' 'tuqz.exe -d < piped.tuq > piped.out' &&
  cmp -s piped.out b.bin && "$linux" -c b.bin | cmp -s - piped.tuq && echo same >../piped.txt)
check "a filter through cmd's redirections keeps every byte" test -s piped.txt

# A reader that quits: the write fails as on POSIX systems with SIGPIPE ignored, and says so.
head -c 2000000 /dev/zero | "$linux" -c >zeros.tuq
"$wine_run" "$win" -dc zeros.tuq 2>broken.txt | head -c 10 >/dev/null
check "a reader that quits: status 1" test "${PIPESTATUS[0]}" -eq 1
check "a reader that quits: 'stdout: Broken pipe'" grep -q '^tuqz: stdout: Broken pipe$' broken.txt

# Names outside the ANSI code page, typed and matched by a pattern.
name=$'caf\u00e9_\u0444\u0430\u0439\u043b_\u6587\u4ef6'
(fresh && printf 'Unicode' >"$name.txt" && "$wine_run" "$win" -v "$name.txt" 2>../unicode.txt &&
  "$wine_run" "$win" -d "$name.txt.tuq" && [[ $(cat "$name.txt") == Unicode ]] && echo restored >>../unicode.txt)
check "a Unicode name in the messages and back" \
  bash -c "grep -q '^tuqz: $name.txt: .* -- replaced with $name.txt.tuq' unicode.txt && grep -q restored unicode.txt"
# Found by -r, whose walk holds the names in UTF-8 as well (the ANSI code page here is 1252).
(fresh && mkdir -p tree/sub && printf 'Unicode' >"tree/sub/$name.txt" &&
  "$wine_run" "$win" -r tree 2>../tree.txt && [[ -f tree/sub/$name.txt.tuq ]] && echo found >>../tree.txt)
check "a Unicode name under -r" grep -q found tree.txt

# Ctrl-C on a console: the partial output goes, the input stays. tmux gives Wine a terminal,
# whose ^C Wine's console turns into the console's control event.
if command -v tmux >/dev/null; then
  mkdir -p C && head -c 30000000 /dev/urandom >C/random.bin && cp C/random.bin random.keep
  session=tuqz-ctrl-c-$$
  tmux new-session -d -s "$session" -x 120 -y 20 \
    "cd '$work/C' && '$wine_run' '$win' -v random.bin; echo \$? >'$work/ctrl-c.status'; sleep 60"
  for ((i = 0; i < 100; ++i)); do
    ls -a C | grep -q '^\.random\.bin\.tuq\.' && break
    sleep 0.1
  done
  check "a temporary output while compressing" bash -c "ls -a C | grep -q '^\\.random\\.bin\\.tuq\\.'"
  sleep 1
  tmux send-keys -t "$session" C-c
  for ((i = 0; i < 100; ++i)); do
    [[ -s ctrl-c.status ]] && break
    sleep 0.1
  done
  tmux capture-pane -p -t "$session" >ctrl-c.screen
  tmux kill-session -t "$session"
  check "the progress line on the console" grep -q 'tuqz: random.bin: .*%' ctrl-c.screen
  check "Ctrl-C ends tuqz.exe with the status of Ctrl-C (0xC000013A)" \
    bash -c "[[ \$(cat ctrl-c.status 2>/dev/null) == 58 ]]"
  check "Ctrl-C leaves no output, partial or temporary" bash -c "[[ \$(ls -A C) == random.bin ]]"
  check "Ctrl-C leaves the input whole" cmp -s C/random.bin random.keep
else
  echo "windows tuqz: no tmux, Ctrl-C not tested"
fi

finish "windows tuqz"
