#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows programs under Wine: the usage name from a backslash path, the exit status of a
# fatal error, binary files, the refusals through other spellings of a name, names outside the
# ANSI code page, the progress mark and the refusal of a console, a closed or abandoned standard
# output, and compressed files crossing between the Linux and the Windows programs in both
# directions.
#   usage: windows_programs.sh WINDIR [LINUXDIR]     WINDIR holds tuq.exe and tuqx.exe (a build
#                                                    directory's tuq/ and tuqx/ are found too),
#                                                    LINUXDIR the Linux tuq and tuqx
#          windows_programs.sh --bindir WINDIR OUT   writes OUT/tuq and OUT/tuqx, which run the
#                                                    Windows programs under Wine with Windows
#                                                    paths (for ../shared/vectors/check.sh),
#                                                    and OUT/unexpected.log of the runs that
#                                                    ended as neither program ends
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$here/../scripts/wine_run.sh

find_program() {  # DIR NAME: DIR/NAME or DIR/stem/NAME (a build directory)
  local stem=${2%.exe}
  if [[ -f $1/$2 && -x $1/$2 ]]; then echo "$(cd "$1" && pwd)/$2"; elif [[ -f $1/$stem/$2 ]]; then
    echo "$(cd "$1/$stem" && pwd)/$2"; else echo "no $2 in $1" >&2; exit 2; fi
}

if [[ ${1:-} == --bindir ]]; then
  win_dir=${2:?usage: windows_programs.sh --bindir WINDIR OUT}; out=${3:?}
  mkdir -p "$out"
  out=$(cd "$out" && pwd)  # the wrappers write their log there from any directory
  for name in tuq tuqx; do
    program=$(find_program "$win_dir" $name.exe)
    # Absolute POSIX paths become paths on Wine's drive Z:, with backslashes.
    cat >"$out/$name" <<EOF
#!/usr/bin/env bash
args=()
for arg in "\$@"; do
  if [[ \$arg == /* ]]; then arg="Z:\${arg//\\//\\\\}"; fi
  args+=("\$arg")
done
# $name ends with status 0, or 255 after its fatal message. Status 1 is Wine failing to start it
# ("Application could not be started": wine_run.sh says when), and that run is tried once more.
# Every such attempt, and any run that ends with another status, is written to unexpected.log
# beside this script, with what it printed, for .ci/run to show.
log="$out/unexpected.log"
printed=\$(mktemp)
said=\$(mktemp)
for attempt in 1 2; do
  "$wine_run" "$program" "\${args[@]}" >"\$printed" 2>"\$said"
  status=\$?
  if [[ \$status != 0 && \$status != 255 ]]; then
    printf '%s\\n' "$name \${args[*]}: status \$status, attempt \$attempt" \\
      "standard output: \$(tail -c 1000 "\$printed")" "standard error: \$(tail -c 1000 "\$said")" \\
      >>"\$log"
  fi
  [[ \$status == 1 ]] || break
done
cat "\$printed"
cat "\$said" >&2
rm -f "\$printed" "\$said"
exit "\$status"
EOF
    chmod +x "$out/$name"
  done
  exit 0
fi

win_dir=${1:?usage: windows_programs.sh WINDIR [LINUXDIR]}
tuq_exe=$(find_program "$win_dir" tuq.exe)
tuqx_exe=$(find_program "$win_dir" tuqx.exe)
linux_dir=${2:-}
if [[ -n $linux_dir ]]; then
  linux_tuq=$(find_program "$linux_dir" tuq)
  linux_tuqx=$(find_program "$linux_dir" tuqx)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
# Wine reads the command line and the names in the locale's character set.
export LC_ALL=C.UTF-8
mkdir to.ols
cp "$tuq_exe" "$tuqx_exe" to.ols/

# shellcheck source=windows_check.sh
source "$here/windows_check.sh"
# Runs a command under Wine; its standard output lands in out.txt, its status in $status.
run() {
  "$wine_run" "$@" >out.txt 2>/dev/null
  status=$?
}
output_is() {
  printf '%s' "$1" >want.txt
  cmp -s want.txt out.txt && return 0
  echo "standard output was:" && od -c out.txt | head -20
  return 1
}
same_bytes() { cmp -s "$1" "$2"; }

banner_tuq='TUQ 1.70  A Single File Compressor for Windows 95/NT.  Orlenvask'
banner_tuqx='TUQX 1.70  A Single File Decompressor for Windows 95/NT.  Orlenvask'
usage_tuq=$'inputfile outputfile [method]\n\nMethods user can use:\n\n-m1: Fast (Worse Compression)\n-m2: Normal (Better Compression)\n-m3: Slow (Good Compression)\n-m4: Slower (Very Good Compression)\n-m5: Slowest (Best Compression)\n'
mark=$'\xB2'

# The usage name from the path typed in cmd, after the backslash: the dot of the directory plays
# no part, and the name is the same with and without .exe.
run cmd /c 'to.ols\tuq.exe'
check "usage of to.ols\\tuq.exe names tuq, status 0" \
  output_is "$banner_tuq"$'\n\nUsage:  tuq '"$usage_tuq"$'\n'
check "usage status 0" test "$status" -eq 0
run cmd /c 'to.ols\tuqx' only-one-name
check "usage of to.ols\\tuqx names tuqx" \
  output_is "$banner_tuqx"$'\n\nUsage:  tuqx inputfile outputfile\n'

# A fatal error ends with -1: 255 in a POSIX shell, -1 in %ERRORLEVEL%.
run to.ols/tuq.exe missing.bin out.tuq
check "missing input: message" \
  output_is $'Using:  method.....\nFatal error: Could not find file missing.bin\n'
check "missing input: status 255" test "$status" -eq 255
check "missing input: no output" test ! -e out.tuq
run cmd /c 'to.ols\tuqx.exe missing.tuq out & echo %ERRORLEVEL%'
check "%ERRORLEVEL% is -1 after a fatal error" \
  output_is $'Fatal error: Could not find file missing.tuq\n-1\r\n'

# Binary files: CR LF pairs, lone CRs and LFs, 0x1A (the end of a text file to some readers) and
# every byte value pass untouched, and the messages are the same bytes as on Linux.
{
  printf 'line one\r\nline two\r\n\r\nlone\rcarriage\rreturns\n\x1a\x1a\r\n'
  printf '\x1a text after the end-of-file byte \r\n'
  for ((i = 0; i < 256; i++)); do printf "\\x$(printf %02x $i)"; done
  printf '\r\n%.0s' {1..300}
} >binary.bin
run to.ols/tuq.exe binary.bin binary.tuq -m3
cp out.txt compress_messages.txt
run to.ols/tuqx.exe binary.tuq binary.out
check "binary file: restored byte for byte" same_bytes binary.bin binary.out
check "binary file: line ends of the messages untranslated" \
  bash -c "! grep -q \$'\\r' compress_messages.txt out.txt"
check "binary file: the mark is byte 178 in a file" grep -q "$mark" out.txt
if [[ -n $linux_dir ]]; then
  cp out.txt expand_messages.txt
  "$linux_tuq" binary.bin binary.linux.tuq -m3 >out.txt
  check "binary file: compression messages as on Linux" same_bytes compress_messages.txt out.txt
  check "binary file: compressed as on Linux" same_bytes binary.tuq binary.linux.tuq
  "$linux_tuqx" binary.tuq binary.linux.out >out.txt
  check "binary file: restore messages as on Linux" same_bytes expand_messages.txt out.txt
fi

# One file through other spellings of its name: refused before anything is created.
cp binary.bin keep.bin
full="Z:${work//\//\\}\\binary.bin"
for other in '.\BINARY.BIN' "$full" 'to.ols\..\binary.bin'; do
  run to.ols/tuq.exe binary.bin "$other"
  check "tuq refuses $other" output_is \
    $'Using:  method.....\nFatal error: binary.bin is both the input and the output file\n'
  check "tuq refuses $other with status 255" test "$status" -eq 255
done
check "the input is whole after the refusals" same_bytes binary.bin keep.bin
cp binary.tuq keep.tuq
run to.ols/tuqx.exe binary.tuq '.\Binary.TUQ'
check "tuqx refuses .\\Binary.TUQ" \
  output_is $'Fatal error: binary.tuq is both the input and the output file\n'
check "the compressed input is whole" same_bytes binary.tuq keep.tuq
# Standard output redirected by cmd to the output file: the messages would overwrite the data.
run cmd /c 'to.ols\tuq.exe binary.bin redirected.tuq > redirected.tuq'
check "tuq refuses the file standard output goes to" grep -q \
  'Fatal error: redirected.tuq is both the output and the message stream' redirected.tuq
check "... with status 255" test "$status" -eq 255

# A closed standard output, and one whose reader quits: the messages are lost, the files whole.
"$wine_run" to.ols/tuq.exe binary.bin closed.tuq -m3 >&- 2>/dev/null
check "closed standard output: status 0" test $? -eq 0
check "closed standard output: the file as with messages" same_bytes closed.tuq binary.tuq
head -c 2000000 "$tuq_exe" >long.bin
"$wine_run" to.ols/tuq.exe long.bin long.tuq -m1 2>/dev/null | head -c 5 >/dev/null
check "a reader that quits: status 0" test "${PIPESTATUS[0]}" -eq 0
run to.ols/tuqx.exe long.tuq long.out
check "a reader that quits: the file whole" same_bytes long.bin long.out

# Names outside the ANSI code page reach the files and the messages whole.
name=$'caf\u00e9_\u0444\u0430\u0439\u043b_\u6587\u4ef6'
printf 'Unicode names' >"$name.txt"
run to.ols/tuq.exe "$name.txt" "$name.tuq" -m1
check "a Unicode name in the messages" grep -q "Compressing $name.txt, please wait." out.txt
run to.ols/tuqx.exe "$name.tuq" "$name.out"
check "a Unicode name restored" same_bytes "$name.txt" "$name.out"

# On a console the mark is the character U+2593, whatever the code page (Wine draws it as
# UTF-8 on its terminal); without one, byte 178 (above).
if command -v script >/dev/null; then
  script -qc "'$wine_run' to.ols/tuqx.exe binary.tuq console.out" /dev/null </dev/null >console.txt 2>&1
  check "the mark on a console is U+2593" grep -q $'\xE2\x96\x93' console.txt
  check "no byte 178 on a console" bash -c "! grep -q \$'\\xB2' console.txt"
  script -qc "'$wine_run' to.ols/tuq.exe binary.bin CON" /dev/null </dev/null >console.txt 2>&1
  # Wine's console draws blanks as cursor moves: only the words are compared.
  check "tuq refuses the console that standard output shows" \
    grep -q 'CON is both the output and the message stream' console.txt
fi

# Files cross between the Linux and the Windows programs, in both directions, at every method.
if [[ -n $linux_dir ]]; then
  head -c 200000 "$tuq_exe" >cross.bin
  cat binary.bin >>cross.bin
  for method in -m1 -m2 -m3 -m4 -m5; do
    run to.ols/tuq.exe cross.bin "cross$method.win.tuq" $method
    "$linux_tuq" cross.bin "cross$method.linux.tuq" $method >/dev/null
    check "$method: Windows and Linux write the same bytes" \
      same_bytes "cross$method.win.tuq" "cross$method.linux.tuq"
    run to.ols/tuqx.exe "cross$method.linux.tuq" "cross$method.win.out"
    check "$method: written on Linux, restored on Windows" same_bytes cross.bin "cross$method.win.out"
    "$linux_tuqx" "cross$method.win.tuq" "cross$method.linux.out" >/dev/null
    check "$method: written on Windows, restored on Linux" same_bytes cross.bin "cross$method.linux.out"
  done
fi

finish "windows programs"
