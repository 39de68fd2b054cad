#!/usr/bin/env bash
# Builds the Debian package, installs it with dpkg -i, checks that tuq, tuqx, tuqz, their manual
# pages and the library work from the system paths, and removes the package again.
# Needs root (or password-less sudo) and is meant for a throwaway machine such as CI.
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
scripts/install_packages.sh "${missing[@]}"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j 4 >/dev/null
rm -f "$BUILD_DIR"/tuq_*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null 2>&1) || (cd "$BUILD_DIR" && cpack -G DEB)
deb=$(ls "$BUILD_DIR"/tuq_*.deb)
echo "Built $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends

work=$(mktemp -d)
installed=0
cleanup() {
  if ((installed)); then $sudo dpkg -r tuq >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check_deb: $*" >&2
  exit 1
}

# Minimal images may tell dpkg to leave out manual pages; these two are what is checked.
$sudo dpkg --path-include='/usr/share/man/man1/tuq*' -i "$deb" >/dev/null
installed=1

[[ $(command -v tuq) == /usr/bin/tuq && $(command -v tuqx) == /usr/bin/tuqx ]] ||
  fail "tuq and tuqx are not the ones in /usr/bin"
for i in $(seq 1 400); do echo "line $i of a file that the installed programs round-trip"; done \
  >"$work/in"
(cd "$work" && /usr/bin/tuq in in.tuq -m3 >tuq.out && /usr/bin/tuqx in.tuq back >tuqx.out) ||
  fail "the installed programs failed: $(cat "$work"/*.out)"
cmp "$work/in" "$work/back" || fail "the restored file differs"
grep -q "Reduced it from" "$work/tuq.out" || fail "no size report from tuq"
grep -q "Done." "$work/tuqx.out" || fail "no Done. from tuqx"

# tuqz, its other names, its page and its completion, from the system paths.
for name in tuqz untuqz tuqzcat; do
  [[ $(command -v "$name") == /usr/bin/$name ]] || fail "$name is not the one in /usr/bin"
done
[[ -f /usr/share/bash-completion/completions/tuqz ]] || fail "no bash completion for tuqz"
/usr/bin/tuqz -3 <"$work/in" | cmp - "$work/in.tuq" || fail "tuqz -3 differs from tuq -m3"
(cd "$work" && /usr/bin/untuqz -c in.tuq | cmp - in) || fail "untuqz does not restore"

for page in tuq tuqx tuqz; do
  where=$(man -w "$page") || fail "man -w $page finds nothing"
  [[ $where == /usr/share/man/man1/$page.1* ]] || fail "man -w $page gives $where"
  MANWIDTH=80 MANPAGER=cat man "$page" 2>/dev/null | grep -q "EXIT STATUS" ||
    fail "man $page does not render"
done

for file in /usr/include/tuq/tuq.h /usr/include/tuq/error.h; do
  [[ -f $file ]] || fail "$file is missing"
done
compgen -G "/usr/lib/cmake/tuq/tuqConfig.cmake" >/dev/null ||
  compgen -G "/usr/lib/*/cmake/tuq/tuqConfig.cmake" >/dev/null || fail "tuqConfig.cmake is missing"

$sudo dpkg -r tuq >/dev/null
installed=0
[[ ! -e /usr/bin/tuq && ! -e /usr/bin/tuqz && ! -e /usr/share/man/man1/tuq.1 ]] ||
  fail "dpkg -r left files behind"
echo "check_deb: $deb installs, runs, shows its manual pages and removes cleanly."
