#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (tuq, libtuq1, libtuq-dev and, when the Python module is built,
# python3-tuq), checks each with lintian (no error, no warning), then installs and removes each
# with dpkg: the programs (tuqz with its other names and its completion too), their manual pages
# and their hardening; the shared library and its ldconfig trigger; a C program built against the
# development files through pkg-config and CMake's find_package, and the Python module built by
# pip against them; the Python module of the package from the system's Python. Needs root (or password-less sudo) and is meant for a throwaway machine such
# as CI.
#   packaging/check_deb.sh          build in build-deb/ (BUILD_DIR overrides)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-deb}

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"

missing=()
command -v g++ >/dev/null || missing+=(g++)
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
command -v dpkg-deb >/dev/null || missing+=(dpkg)
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v man >/dev/null || missing+=(man-db)
command -v lintian >/dev/null || missing+=(lintian)
command -v hardening-check >/dev/null || missing+=(devscripts)
command -v pkg-config >/dev/null || missing+=(pkgconf)
compgen -G "/usr/include/python3*/Python.h" >/dev/null || missing+=(python3-dev)
/usr/bin/python3 -c "import ensurepip" 2>/dev/null || missing+=(python3-venv)
/usr/bin/python3 -c "import setuptools, wheel" 2>/dev/null || missing+=(python3-setuptools python3-wheel)
scripts/install_packages.sh "${missing[@]}"

# Installed under /usr as Debian's own packages are, the libraries in the multiarch directory.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUQ_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$BUILD_DIR" -j 4 >/dev/null
rm -f "$BUILD_DIR"/*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null 2>&1) || (cd "$BUILD_DIR" && cpack -G DEB)
declare -A deb
for package in tuq libtuq1 libtuq-dev python3-tuq; do
  deb[$package]=$(compgen -G "$BUILD_DIR/${package}_*.deb" || true)
done
packages=(tuq libtuq1 libtuq-dev python3-tuq)
for package in "${packages[@]}"; do
  [[ -n ${deb[$package]} ]] || { echo "check_deb: no package $package" >&2; exit 1; }
done

# Errors and warnings fail; the overrides that each package carries give their reasons.
for package in "${packages[@]}"; do
  echo "Built ${deb[$package]}"
  dpkg-deb --field "${deb[$package]}" Package Version Architecture Depends | sed 's/^/  /'
  lintian --fail-on error,warning "${deb[$package]}" 2>/dev/null || {
    lintian "${deb[$package]}" 2>/dev/null
    echo "check_deb: lintian finds fault with ${deb[$package]}" >&2
    exit 1
  }
done

work=$(mktemp -d)
cleanup() {
  # Whatever a failed check left installed goes, dependents first.
  for package in python3-tuq libtuq-dev libtuq1 tuq; do
    if dpkg -s "$package" >/dev/null 2>&1; then $sudo dpkg -r "$package" >/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check_deb: $*" >&2
  exit 1
}

# Control-flow protection (-fcf-protection=full, amd64). hardening-check reads it from the note
# that the linker writes only when every object linked in carries it, the C library's start files
# as well. Where those carry none (Debian 12's: no program of the system shows the note, ls and
# gzip neither), the check skips it and cf_marked looks at the code instead.
cf_skip=(--nocfprotection)
cf_code=""
if [[ $(dpkg --print-architecture) == amd64 ]]; then
  if [[ $(readelf -n "$(cc -print-file-name=Scrt1.o)" "$(cc -print-file-name=crti.o)" |
    grep -c "x86 feature: IBT, SHSTK") == 2 ]]; then
    cf_skip=()
  else
    cf_code=yes
    printf 'int main(void) { return 0; }\n' >"$work/empty.c"
    cc -O2 -o "$work/empty" "$work/empty.c"
    empty_marks=$(objdump -d "$work/empty" | grep -c endbr64 || true)
  fi
fi
# Whether the code of a program or shared object carries the marks of -fcf-protection, endbr64
# where an indirect branch may land: at the start of every function that a shared object exports,
# and in a program at least 20 more of them than the start files give to an empty one.
cf_marked() {
  [[ -n $cf_code ]] || return 0
  local file=$1 marks
  marks=$(objdump -d "$file" | awk '/\tendbr64/ { sub(":", "", $1); print $1 }')
  if [[ $2 == program ]]; then
    (($(wc -l <<<"$marks") >= empty_marks + 20))
  else
    local address missing
    missing=$(nm -D --defined-only "$file" | awk '$2 == "T" { sub("^0+", "", $1); print $1 }' |
      while read -r address; do grep -qx "$address" <<<"$marks" || echo "$address"; done)
    [[ -z $missing ]]
  fi
}

# Installs a package; dpkg refuses it when a package that it depends on is not installed.
install() {
  $sudo dpkg --path-include='/usr/share/man/man1/tuq*' --path-include='/usr/share/man/man3/libtuq*' \
    --path-include='/usr/share/doc/libtuq-dev/*' -i "${deb[$1]}" >/dev/null
}
# Removes a package and checks that none of its files (directories aside) stayed behind.
remove() {
  local file files=()
  while IFS= read -r file; do
    [[ -d $file && ! -L $file ]] || files+=("$file")
  done < <(dpkg -L "$1")
  $sudo dpkg -r "$1" >/dev/null
  for file in "${files[@]}"; do
    [[ ! -e $file && ! -L $file ]] || fail "dpkg -r $1 left $file behind"
  done
}

# The programs: they link the library statically and need no other package of ours.
# (Minimal images may tell dpkg to leave out manual pages; these two are what is checked.)
install tuq
[[ $(command -v tuq) == /usr/bin/tuq && $(command -v tuqx) == /usr/bin/tuqx ]] ||
  fail "tuq and tuqx are not the ones in /usr/bin"
for i in $(seq 1 400); do echo "line $i of a file that the installed programs round-trip"; done \
  >"$work/in"
(cd "$work" && /usr/bin/tuq in in.tuq -m3 >tuq.out && /usr/bin/tuqx in.tuq back >tuqx.out) ||
  fail "the installed programs failed: $(cat "$work"/*.out)"
cmp "$work/in" "$work/back" || fail "the restored file differs"
grep -q "Reduced it from" "$work/tuq.out" || fail "no size report from tuq"
grep -q "Done." "$work/tuqx.out" || fail "no Done. from tuqx"

# tuqz, its other names and its completion, from the system paths.
for name in tuqz untuqz tuqzcat tuqzgrep tuqzless; do
  [[ $(command -v "$name") == /usr/bin/$name ]] || fail "$name is not the one in /usr/bin"
done
[[ -f /usr/share/bash-completion/completions/tuqz ]] || fail "no bash completion for tuqz"
/usr/bin/tuqz -3 --no-check <"$work/in" | cmp - "$work/in.tuq" || fail "tuqz -3 --no-check differs from tuq -m3"
(cd "$work" && /usr/bin/untuqz -c in.tuq | cmp - in) || fail "untuqz does not restore"
(cd "$work" && /usr/bin/tuqzgrep -c '' in.tuq >tuqzgrep.out) ||
  fail "tuqzgrep failed: $(cat "$work/tuqzgrep.out")"
if command -v less >/dev/null; then
  (cd "$work" && /usr/bin/tuqzless in.tuq | cmp - in) || fail "tuqzless does not restore"
fi

# Debian's hardening flags, control-flow protection included (see cf_marked).
hardening-check "${cf_skip[@]}" /usr/bin/tuq /usr/bin/tuqx /usr/bin/tuqz >"$work/hardening" ||
  fail "the programs lack hardening: $(cat "$work/hardening")"
for program in /usr/bin/tuq /usr/bin/tuqx /usr/bin/tuqz; do
  cf_marked "$program" program || fail "$program has no control-flow protection"
done

for page in tuq tuqx tuqz tuqzgrep tuqzless; do
  where=$(man -w "$page") || fail "man -w $page finds nothing"
  [[ $where == /usr/share/man/man1/$page.1.gz ]] || fail "man -w $page gives $where"
  page_text=$(MANWIDTH=80 MANPAGER=cat man "$page" 2>/dev/null) || fail "man $page failed"
  grep -q "EXIT STATUS" <<<"$page_text" ||
    fail "man $page does not render"
done
remove tuq
[[ ! -e /usr/bin/tuq && ! -e /usr/bin/tuqz && ! -e /usr/share/man/man1/tuq.1.gz &&
  ! -e /usr/share/doc/tuq ]] ||
  fail "dpkg -r tuq left files behind"

# The development files and the module need the shared library first.
if install libtuq-dev 2>/dev/null; then fail "libtuq-dev installs without libtuq1"; fi
$sudo dpkg -r libtuq-dev >/dev/null 2>&1 || true
install libtuq1
library=$(dpkg -L libtuq1 | grep '/libtuq\.so\.1\.' || true)
[[ -n $library ]] || fail "libtuq1 holds no libtuq.so.1"
# (With the merged /usr, ldconfig may name /lib for /usr/lib.)
# The cache is listed whole before grep looks at it: grep -q stops reading at the first match, and
# under pipefail the listing's SIGPIPE would fail the pipe.
cache=$(/sbin/ldconfig -p)
grep -q "libtuq.so.1 .*=> .*/$(basename "$(dirname "$library")")/libtuq.so.1" <<<"$cache" ||
  fail "the ldconfig trigger did not register libtuq.so.1"
# The library calls no libc function whose buffer sizes are known where it is compiled, so
# fortification has nothing to replace in it.
hardening-check "${cf_skip[@]}" --nofortify "$library" >"$work/hardening" ||
  fail "libtuq.so.1 lacks hardening: $(cat "$work/hardening")"
cf_marked "$library" library || fail "libtuq.so.1 has no control-flow protection"

install libtuq-dev
for file in /usr/include/tuq/tuq.h /usr/include/tuq/error.h; do
  [[ -f $file ]] || fail "$file is missing"
done
[[ $(pkg-config --modversion tuq) == "$(dpkg-deb --field "${deb[libtuq1]}" Version)" ]] ||
  fail "pkg-config does not find tuq"
# The header lies in the compiler's own directory, so no -I is needed for it.
cflags=$(pkg-config --cflags tuq)
[[ -z ${cflags// /} ]] || fail "pkg-config --cflags tuq gives $cflags"
# libtuq(3), and the examples as installed, built against the installed library through
# pkg-config and through find_package.
examples=/usr/share/doc/libtuq-dev/examples
for file in "$examples/CMakeLists.txt" "$examples/tuq_c_example.c" "$examples/tuq_example.cpp"; do
  [[ -f $file ]] || fail "$file is missing"
done
where=$(man -w 3 libtuq) || fail "man -w 3 libtuq finds nothing"
[[ $where == /usr/share/man/man3/libtuq.3.gz ]] || fail "man -w 3 libtuq gives $where"
MANWIDTH=80 MANPAGER=cat man 3 libtuq 2>/dev/null | grep -q "tuq_stream_run" ||
  fail "man 3 libtuq does not render"
cc -o "$work/c_example" "$examples/tuq_c_example.c" $(pkg-config --cflags --libs tuq) ||
  fail "the C example does not build against libtuq-dev"
"$work/c_example" >/dev/null || fail "the C example built against libtuq-dev fails"
cmake -S "$examples" -B "$work/examples" -G Ninja >"$work/cmake.out" 2>&1 &&
  cmake --build "$work/examples" >>"$work/cmake.out" 2>&1 ||
  fail "the examples do not build through find_package(tuq): $(cat "$work/cmake.out")"
"$work/examples/tuq_example_shared" >/dev/null || fail "the C++ example against libtuq.so.1 fails"

# The Python module built by pip against the installed library (TUQ_LIBRARY=system), in a venv:
# it links libtuq.so.1 of libtuq1.
# (The system's setuptools and wheel build it: the venv sees the system's packages.)
/usr/bin/python3 -m venv --system-site-packages "$work/venv" >/dev/null ||
  fail "python3 -m venv fails (python3-venv)"
cp -r python "$work/python-source"
rm -rf "$work/python-source/build" "$work/python-source/"*.egg-info
(cd "$work" && TUQ_LIBRARY=system venv/bin/python -m pip install --no-index \
  --no-build-isolation ./python-source >"$work/pip.out" 2>&1) ||
  fail "pip cannot build the module against libtuq-dev: $(tail -20 "$work/pip.out")"
linked=$(cd "$work" && venv/bin/python -I -c '
import tuq
assert tuq.decompress(tuq.compress(b"against the installed library" * 9)) == b"against the installed library" * 9
print(next(p for p in open("/proc/self/maps").read().split() if "/libtuq.so.1" in p))') ||
  fail "the module built against libtuq-dev fails"
[[ $linked == /usr/lib/* || $linked == /lib/* ]] || fail "the pip-built module loads $linked"

install python3-tuq
# The system's interpreter, isolated from the environment and from the user's own modules; the
# file that the installed programs wrote above is the one to match (check=False: no trailer).
module=$(cd "$work" && /usr/bin/python3 -I -c '
import importlib.metadata, tuq
data = open("in", "rb").read()
compressed = tuq.compress(data, method=3, check=False)
assert compressed == open("in.tuq", "rb").read(), "not the bytes of tuq -m3"
assert tuq.decompress(compressed) == data
assert tuq.decompress(tuq.compress(data)) == data
with tuq.open("in.tuq") as f:
    assert f.read() == data
assert importlib.metadata.version("tuq") == tuq.LIBRARY_VERSION
print(tuq._tuq.__file__)') || fail "the installed Python module fails"
[[ $module == /usr/lib/python3/dist-packages/tuq/_tuq.* ]] || fail "python3 imports tuq from $module"
hardening-check "${cf_skip[@]}" --nofortify "$module" >"$work/hardening" ||
  fail "the Python module lacks hardening: $(cat "$work/hardening")"
cf_marked "$module" library || fail "the Python module has no control-flow protection"
remove python3-tuq
remove libtuq-dev
remove libtuq1
cache=$(/sbin/ldconfig -p)
! grep -q "libtuq.so.1 " <<<"$cache" || fail "libtuq.so.1 is still registered after removal"
echo "check_deb: ${packages[*]} pass lintian, install, work from the system paths and remove" \
  "cleanly."
