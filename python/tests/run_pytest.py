# SPDX-License-Identifier: MIT
"""Runs pytest on the files named, for CTest: exit status 77 (skipped) when pytest is missing.
What C code writes to standard error (a sanitizer's report) is not captured, so that it shows."""
import sys

# Processes that multiprocessing starts (Dask's workers) import this file again, without running it.
if __name__ == "__main__":
    try:
        import pytest
    except ImportError:
        print("pytest is not installed (Debian's python3-pytest): the Python tests are skipped")
        sys.exit(77)

    sys.exit(pytest.main(["-q", "-rs", "-p", "no:cacheprovider", "--capture=sys", *sys.argv[1:]]))
