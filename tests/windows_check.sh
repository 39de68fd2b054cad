# SPDX-License-Identifier: MIT
# What the Windows test scripts share, sourced by them: check, which counts a check that holds or
# names one that fails, and finish, which prints the counts and answers whether all held.
passed=0
failed=0
check() {  # DESCRIPTION, then a command that succeeds when the check holds
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
  fi
}
finish() {  # WHAT: "WHAT: N passed, N failed", then the status
  echo "$1: $passed passed, $failed failed"
  ((failed == 0))
}
