#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks the reference model against the known-good compressed files, when the project's
# vectors are beside the clone: reference_cli stands in for both programs. Skipped (77) without.
#   check_reference_vectors.sh REFERENCE_CLI VECTORS_DIR [NAME-PATTERN]
# The pattern is check.sh's, a bash pattern with extended globs, such as '!(rand_300000)'.
set -eu
if [ ! -f "$2/check.sh" ]; then
  echo "no known-good files in $2"
  exit 77
fi
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$1" "$bin/tuq"
ln -s "$1" "$bin/tuqx"
bash "$2/check.sh" "$bin" "${3:-*}"
