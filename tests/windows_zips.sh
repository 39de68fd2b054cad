#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zips that `cpack -G ZIP` made in a build directory, unpacked as a user unpacks them:
# each one folder with exactly the files it should hold, texts with Windows line ends, the
# programs running from the folder; and programs built against the unpacked development zip with
# the mingw-w64 compilers (on the command line as the Windows README says, through the .def file,
# and through the CMake package), run under Wine.
#   usage: windows_zips.sh [--no-run] WINBUILDDIR    --no-run: the contents only (no Wine)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
wine_run=$here/../scripts/wine_run.sh
run_programs=yes
if [[ ${1:-} == --no-run ]]; then
  run_programs=""
  shift
fi
build=$(cd "${1:?usage: windows_zips.sh [--no-run] WINBUILDDIR}" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
case $(basename "$toolchain") in
  mingw-w64-x86_64.cmake) arch=x86_64 bits=64 ;;
  mingw-w64-i686.cmake) arch=i686 bits=32 ;;
  *) echo "not a build with cmake/mingw-w64-*.cmake: $build" >&2; exit 2 ;;
esac
triplet=$arch-w64-mingw32
name=tuq-$version-win$bits
programs_zip=$build/$name.zip
dev_zip=$build/$name-dev.zip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2

# shellcheck source=windows_check.sh
source "$here/windows_check.sh"
# The names in a zip, one a line, sorted, folders left out.
zip_files() { unzip -Z1 "$1" | grep -v '/$' | LC_ALL=C sort; }
# Whether a zip holds exactly the files of a list (on standard input), showing the difference.
holds_exactly() {
  LC_ALL=C sort >want.txt
  zip_files "$1" >have.txt
  diff want.txt have.txt >/dev/null && return 0
  diff want.txt have.txt | sed 's/^</  missing:/; s/^>/  unexpected:/' | grep -v '^[0-9]'
  return 1
}
crlf_only() {  # every line of the file ends in CR LF
  [[ -s $1 ]] && ! tr -d '\r' <"$1" | cmp -s - "$1" && ! grep -q $'[^\r]$' "$1"
}
status_is() {  # STATUS, then a command
  local want=$1
  shift
  "$@" >run.txt 2>&1
  local status=$?
  [[ $status == "$want" ]] && return 0
  echo "  status $status, output:" && tail -5 run.txt
  return 1
}

# The programs' zip: one folder, named as the zip, with the programs, their texts and the licence.
check "$name.zip exists" test -f "$programs_zip"
texts="README.txt tuq.txt tuqx.txt"
exes="tuq.exe tuqx.exe"
if [[ -f $build/tuqz/tuqz.exe ]]; then
  texts+=" tuqz.txt"
  exes+=" tuqz.exe"
fi
check "$name.zip holds one folder with the programs, their texts and the licence" \
  holds_exactly "$programs_zip" < <(for f in $exes $texts LICENSE; do echo "$name/$f"; done)
unzip -q "$programs_zip" -d unpacked
folder=unpacked/$name
for text in $texts; do
  check "$text ends its lines with CR LF" crlf_only "$folder/$text"
done
check "the licence is the project's" cmp -s "$source_dir/LICENSE" "$folder/LICENSE"
check "README.txt names the version and no build variable" \
  bash -c "grep -q 'tuq $version for Windows' '$folder/README.txt' && ! grep -q '@' '$folder/README.txt'"
check "README.txt is no Linux page (apt, dpkg, sudo, ./build.sh)" \
  bash -c "! grep -Eq 'apt-get|apt install|dpkg|sudo|build\\.sh|/usr/' '$folder/README.txt'"
for exe in $exes; do
  check "README.txt names $exe" grep -q "$exe" "$folder/README.txt"
done
check "the manual texts have no typographic hyphens" \
  bash -c "! grep -q \$'\\xE2\\x80\\x90\\|\\xE2\\x88\\x92' $folder/*.txt"

# The development zip: the same folder name, so that both unpack into one folder.
check "$name-dev.zip exists" test -f "$dev_zip"
{
  for header in "$source_dir"/include/tuq/*.h; do echo "$name/include/tuq/$(basename "$header")"; done
  for f in CMakeLists.txt tuq_example.cpp tuq_c_example.c; do echo "$name/examples/$f"; done
  for f in bin/libtuq.dll lib/libtuq.dll.a lib/libtuq.a lib/libtuq.def lib/pkgconfig/tuq.pc \
    lib/cmake/tuq/tuqConfig.cmake lib/cmake/tuq/tuqConfigVersion.cmake \
    lib/cmake/tuq/tuqTargets.cmake lib/cmake/tuq/tuqTargets-release.cmake README.txt LICENSE; do
    echo "$name/$f"
  done
} >dev_files.txt
check "$name-dev.zip holds the library, its headers, packages and examples" \
  holds_exactly "$dev_zip" <dev_files.txt
unzip -q -o "$dev_zip" -d unpacked
dev=$work/$folder
check "the development zip's README is the programs' one" \
  cmp -s "$folder/README.txt" <(unzip -p "$dev_zip" "$name/README.txt")

# libtuq.def lists exactly the C functions that libtuq.dll exports.
"$triplet-objdump" -p "$dev/bin/libtuq.dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -o '\btuq_[A-Za-z0-9_]*' | sort >dll.txt
grep -o '^ *tuq_[A-Za-z0-9_]*' "$dev/lib/libtuq.def" | tr -d ' ' | sort >def.txt
check "the DLL exports C functions" test -s dll.txt
check "libtuq.def lists the DLL's C functions" cmp -s dll.txt def.txt
check "libtuq.def lists every function of the C interface in tuq.h" bash -c \
  "grep -o 'TUQ_API [^(]*\\btuq_[a-z_0-9]*(' '$dev/include/tuq/tuq.h' |
     grep -o 'tuq_[a-z_0-9]*' | sort | comm -23 - def.txt | grep . && exit 1 || exit 0"

# Programs built against the unpacked folder, as the Windows README says.
cc=$triplet-gcc-posix
mkdir built
check "C against the DLL's import library builds" status_is 0 \
  "$cc" -Wall -I "$dev/include" "$dev/examples/tuq_c_example.c" -o built/c_dll.exe \
  "$dev/lib/libtuq.dll.a"
check "C against libtuq.a builds" status_is 0 \
  "$cc" -Wall -I "$dev/include" "$dev/examples/tuq_c_example.c" -o built/c_static.exe \
  "$dev/lib/libtuq.a" -static -lstdc++ -lssp
# An import library made from the .def file alone, as another compiler's tools make one.
"$triplet-dlltool" -d "$dev/lib/libtuq.def" -D libtuq.dll -l from_def.a 2>dlltool.txt
check "C against an import library made from libtuq.def builds" status_is 0 \
  "$cc" -Wall -I "$dev/include" "$dev/examples/tuq_c_example.c" -o built/c_def.exe from_def.a
cp "$dev/bin/libtuq.dll" built/
# The examples as the outside project they are, through the CMake package of the folder.
# The toolchain file keeps find_package inside the compiler's own root: tuq_DIR names the folder.
# Linked -static, so that the programs need no DLL of the compiler's runtime under Wine.
cmake -S "$dev/examples" -B examples-build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-$arch.cmake" \
  -Dtuq_DIR="$dev/lib/cmake/tuq" >cmake.txt 2>&1 || true
check "the examples configure against the CMake package" \
  bash -c "grep -q 'Build files have been written' cmake.txt || { tail -5 cmake.txt; exit 1; }"
check "the examples build" status_is 0 cmake --build examples-build
cp examples-build/*.exe built/ 2>/dev/null

if [[ -n $run_programs ]]; then
  export LC_ALL=C.UTF-8
  head -c 300000 "$source_dir/README.md" >sample.txt
  check "tuq.exe runs from the unpacked folder" status_is 0 \
    "$wine_run" "$folder/tuq.exe" sample.txt sample.tuq -m3
  check "tuqx.exe runs from the unpacked folder" status_is 0 \
    "$wine_run" "$folder/tuqx.exe" sample.tuq sample.out
  check "the round trip through the zip's programs" cmp -s sample.txt sample.out
  if [[ -f $folder/tuqz.exe ]]; then
    check "tuqz.exe runs from the unpacked folder" status_is 0 \
      "$wine_run" "$folder/tuqz.exe" -k sample.txt
    check "... and tests what it wrote" status_is 0 "$wine_run" "$folder/tuqz.exe" -t sample.txt.tuq
  fi
  examples="c_dll c_static c_def tuq_example tuq_c_example"
  # The C++ interface of the DLL: on 64 bits only (see the Windows README).
  ((bits == 64)) && examples+=" tuq_example_shared"
  for example in $examples; do
    check "$example.exe runs" status_is 0 "$wine_run" "built/$example.exe"
  done
fi

finish "windows zips ($name)"
