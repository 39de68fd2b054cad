#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds tuq and tuqx, runs them on the built-in sample, or builds and runs every test.
#   ./build.sh demo    build (Release) and compress, restore and compare samples/sample.txt
#   ./build.sh test    build (Release, with tests) and run the whole test suite under CTest
#   ./build.sh build   only build
# Installs what the build needs (g++, cmake, ninja, GoogleTest, libxxhash, pkg-config for the
# install test, the headers of the system's Python, and pytest, pip, build, venv, fsspec, pandas
# and Dask for the Python module's tests) with apt-get when it is missing.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}

need_packages() {
  local missing=()
  command -v g++ >/dev/null || missing+=(g++)
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  [[ -f /usr/include/gtest/gtest.h ]] || missing+=(libgtest-dev)
  [[ -f /usr/include/xxhash.h ]] || missing+=(libxxhash-dev)
  command -v pkg-config >/dev/null || missing+=(pkgconf)
  compgen -G "/usr/include/python3*/Python.h" >/dev/null || missing+=(python3-dev)
  # The Python module's tests: pytest; pip, build and a venv for the wheel; fsspec, pandas, Dask.
  local module package
  for module in pytest:python3-pytest setuptools:python3-setuptools wheel:python3-wheel \
    build:python3-build ensurepip:python3-venv pip:python3-pip fsspec:python3-fsspec \
    pandas:python3-pandas dask.bag:python3-dask distributed:python3-distributed; do
    package=${module#*:}
    /usr/bin/python3 -c "import ${module%%:*}" 2>/dev/null || missing+=("$package")
  done
  scripts/install_packages.sh "${missing[@]}"
}

configure_and_build() {
  need_packages
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)"
}

case "${1:-demo}" in
  build)
    configure_and_build -DTUQ_BUILD_TESTS=ON
    ;;
  demo)
    configure_and_build -DTUQ_BUILD_TESTS=OFF
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    "$BUILD_DIR/tuq/tuq" samples/sample.txt "$work/sample.tuq"
    echo
    "$BUILD_DIR/tuqx/tuqx" "$work/sample.tuq" "$work/sample.out"
    echo
    cmp samples/sample.txt "$work/sample.out"
    echo "Restored samples/sample.txt byte for byte."
    ;;
  test)
    configure_and_build -DTUQ_BUILD_TESTS=ON
    ctest --test-dir "$BUILD_DIR" -j "$(nproc)" --output-on-failure
    ;;
  *)
    echo "usage: $0 [demo|test|build]" >&2
    exit 2
    ;;
esac
