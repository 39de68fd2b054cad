# SPDX-License-Identifier: MIT
"""Compresses and restores a directory of many text files on a Dask LocalCluster of 1, 2, 4 and 8
worker processes (one thread each, loopback only), through dask.bag.read_text and to_textfiles
with the compression "tuq", and reports the time of each and the speed-up over one worker.
The files are slices of the benchmark corpus's text files when ../shared/corpus is there, else
generated text. Every run is checked against the input.

  PYTHONPATH=build/python python3 python/bench/dask_bench.py [FILES [KIB_PER_FILE [ROUNDS]]]
"""
import glob
import os
import random
import shutil
import sys
import tempfile
import time

import dask.bag
import distributed

import tuq


def corpus_text():
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = os.path.join(here, "..", "..", "..", "shared", "corpus")
    names = ["alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt"]
    paths = [os.path.join(corpus, name) for name in names]
    if all(os.path.exists(path) for path in paths):
        return b"".join(open(path, "rb").read() for path in paths).decode("latin-1")
    rng = random.Random(3)
    words = "the model escapes to a shorter context when a symbol is new".split()
    return "".join(" ".join(rng.choice(words) for _ in range(12)) + "\n" for _ in range(40000))


def make_files(directory, count, size):
    text = corpus_text()
    os.makedirs(directory)
    for index in range(count):
        start = (index * 7919) % max(1, len(text) - size)
        piece = text[start:start + size]
        piece = piece[:piece.rfind("\n") + 1] or piece + "\n"
        with open(os.path.join(directory, "f{:04d}.txt".format(index)), "w",
                  encoding="latin-1") as f:
            f.write(piece)


def joined(directory, pattern, opener):
    paths = sorted(glob.glob(os.path.join(directory, pattern)),
                   key=lambda p: int("".join(ch for ch in os.path.basename(p) if ch.isdigit())))
    return "".join(opener(path) for path in paths)


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    size = (int(sys.argv[2]) if len(sys.argv) > 2 else 512) * 1024
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    work = tempfile.mkdtemp(prefix="tuq-dask-")
    try:
        plain = os.path.join(work, "plain")
        make_files(plain, count, size)
        original = joined(plain, "*.txt", lambda p: open(p, encoding="latin-1").read())
        print("{} files, {:.1f} MiB of text; median of {} rounds".format(
            count, len(original) / 2**20, rounds))
        print("| workers | compress s | restore s | compress speed-up | restore speed-up |")
        print("|---:|---:|---:|---:|---:|")
        base = None
        for workers in (1, 2, 4, 8):
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                          processes=True, host="127.0.0.1",
                                          dashboard_address=None, silence_logs=40) as cluster, \
                    distributed.Client(cluster) as client:
                client.register_worker_plugin(tuq.TuqWorkerPlugin())
                times = []
                for _ in range(rounds):
                    packed = os.path.join(work, "packed")
                    restored = os.path.join(work, "restored")
                    shutil.rmtree(packed, ignore_errors=True)
                    shutil.rmtree(restored, ignore_errors=True)
                    start = time.perf_counter()
                    dask.bag.read_text(os.path.join(plain, "*.txt"), encoding="latin-1") \
                        .map(lambda line: line[:-1]) \
                        .to_textfiles(os.path.join(packed, "*.tuq"), encoding="latin-1",
                                      last_endline=True)
                    middle = time.perf_counter()
                    dask.bag.read_text(os.path.join(packed, "*.tuq"), encoding="latin-1") \
                        .map(lambda line: line[:-1]) \
                        .to_textfiles(os.path.join(restored, "*.txt"), encoding="latin-1",
                                      last_endline=True)
                    end = time.perf_counter()
                    times.append((middle - start, end - middle))
                    assert joined(restored, "*.txt",
                                  lambda p: open(p, encoding="latin-1").read()) == original
                    assert joined(packed, "*.tuq",
                                  lambda p: tuq.decompress(open(p, "rb").read())
                                  .decode("latin-1")) == original
                times.sort(key=lambda pair: pair[0])
                packing = times[len(times) // 2][0]
                times.sort(key=lambda pair: pair[1])
                restoring = times[len(times) // 2][1]
                if base is None:
                    base = (packing, restoring)
                print("| {} | {:.2f} | {:.2f} | {:.2f}x | {:.2f}x |".format(
                    workers, packing, restoring, base[0] / packing, base[1] / restoring))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
