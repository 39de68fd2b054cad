# SPDX-License-Identifier: MIT
"""A Dask cluster of four worker processes on the loopback reads a directory of .tuq files with
dask.bag.read_text and writes it back with to_textfiles, the workers importing tuq through
TuqWorkerPlugin."""
import glob
import os
import random

import pytest

from conftest import need_module

need_module("dask.bag", "python3-dask")
need_module("distributed", "python3-distributed")
import dask.bag  # noqa: E402
import distributed  # noqa: E402

import tuq  # noqa: E402


def log_lines(seed, count):
    rng = random.Random(seed)
    words = ["GET", "POST", "/index.html", "/api/v1/items", "200", "404", "503", "ms", "user"]
    return "".join("{} {} {}\n".format(seed, i, " ".join(rng.choice(words) for _ in range(8)))
                   for i in range(count))


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  silence_logs=40) as cluster, distributed.Client(cluster) as c:
        c.register_worker_plugin(tuq.TuqWorkerPlugin())
        yield c


def test_directory_round_trip_through_the_cluster(tmp_path, client):
    source = tmp_path / "logs"
    source.mkdir()
    texts = {}
    for index in range(40):
        name = "part{:03d}.log.tuq".format(index)
        texts[name] = log_lines(index, 200 + index * 7)
        with tuq.open(source / name, "wt", compresslevel=index % 9 + 1) as f:
            f.write(texts[name])
    # Four worker processes, each of which has imported tuq by the plugin.
    workers = client.run(lambda: __import__("sys").modules.get("tuq") is not None)
    assert len(workers) == 4 and all(workers.values())

    lines = dask.bag.read_text(str(source / "*.tuq"))
    assert lines.npartitions == 40
    out = tmp_path / "out"
    # read_text keeps each line's end; to_textfiles puts one between elements and, asked, after
    # the last.
    lines.map(lambda line: line.rstrip("\n").upper()).to_textfiles(str(out / "*.tuq"),
                                                                    last_endline=True)
    written = sorted(glob.glob(str(out / "*.tuq")), key=lambda p: int(os.path.basename(p)[:-4]))
    assert len(written) == 40
    restored = "".join(tuq.decompress(open(path, "rb").read()).decode() for path in written)
    assert restored == "".join(texts[name] for name in sorted(texts)).upper()
    # And read back by the cluster.
    assert dask.bag.read_text(str(out / "*.tuq")).count().compute() == \
        sum(text.count("\n") for text in texts.values())
