# SPDX-License-Identifier: MIT
"""fsspec and pandas: importing tuq makes "tuq" (files ending in .tuq) a compression of fsspec,
whether fsspec is imported before or after it, and a CSV goes through both ways."""
import os
import subprocess
import sys

import pytest

from conftest import INPUTS, need_module, tuqx_program

need_module("fsspec", "python3-fsspec")
import fsspec  # noqa: E402
import fsspec.utils  # noqa: E402

import tuq  # noqa: E402


@pytest.mark.parametrize("first", ["tuq", "fsspec"])
def test_registered_in_either_order(first):
    second = "fsspec" if first == "tuq" else "tuq"
    script = """
import sys
import {first}
{check_untouched}
import {second}
import fsspec, fsspec.utils
assert "tuq" in fsspec.available_compressions(), fsspec.available_compressions()
assert fsspec.utils.infer_compression("logs/a.log.tuq") == "tuq"
""".format(first=first, second=second,
           check_untouched='assert "fsspec" not in sys.modules' if first == "tuq" else "")
    subprocess.run([sys.executable, "-c", script], check=True, env=os.environ.copy())


def test_fsspec_reads_and_writes(tmp_path):
    data = INPUTS["text_random_text"]
    path = str(tmp_path / "a.log.tuq")
    with fsspec.open(path, "wb", compression="infer") as f:
        for at in range(0, len(data), 5000):
            f.write(data[at:at + 5000])
    written = open(path, "rb").read()
    assert written == tuq.compress(data)
    status, _, restored = tuqx_program(tmp_path, written)
    assert status == 0 and restored == data
    for compression in ("infer", "tuq"):
        with fsspec.open(path, "rb", compression=compression) as f:
            assert f.read() == data
    with fsspec.open(path, "rt", compression="infer", encoding="latin-1") as f:
        assert f.readline() == data.split(b"\n")[0].decode("latin-1") + "\n"


def test_pandas_csv_both_ways(tmp_path):
    need_module("pandas", "python3-pandas")
    import pandas

    frame = pandas.DataFrame({"city": ["Zürich", "Oslo", "Lagos"] * 300,
                              "reading": [float(i) / 7 for i in range(900)],
                              "count": list(range(900))})
    path = str(tmp_path / "x.csv.tuq")
    with fsspec.open(path, "wt", compression="infer", encoding="utf-8", newline="") as f:
        frame.to_csv(f, index=False)
    with fsspec.open(path, "rt", compression="infer", encoding="utf-8") as f:
        back = pandas.read_csv(f)
    pandas.testing.assert_frame_equal(back, frame)
    # A file written by tuq.open reads through pandas and fsspec, bytes mode included.
    other = str(tmp_path / "y.csv.tuq")
    with tuq.open(other, "wt", encoding="utf-8", newline="") as f:
        frame.to_csv(f, index=False)
    with fsspec.open(other, "rb", compression="infer") as f:
        pandas.testing.assert_frame_equal(pandas.read_csv(f, encoding="utf-8"), frame)
