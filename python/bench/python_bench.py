# SPDX-License-Identifier: MIT
"""Benchmarks of the Python module tuq, with the standard library's bz2 and lzma beside it.

  PYTHONPATH=build/python python3 python/bench/python_bench.py [--runs N] [--tables 1,2,3] [CORPUS]

Table 1: tuq.compress and tuq.decompress at every method against bz2 and lzma on each file of
the benchmark corpus (../shared/corpus, or CORPUS, or generated data) and on all of them end to
end: bits per byte and MB/s (2^20 input bytes per second, for decompression too), the median of
N runs that take turns tool by tool, and the speed against bz2's as the median of the ratios of
runs in the same round. Every result is checked.
Table 2: N threads on N different inputs (pieces of the corpus's text) against the same inputs
one after the other: the work runs without the interpreter lock, so N in parallel take about
the time of one while there are cores to spare.
Table 3: the peak memory of a process that streams data of growing size through tuq.open in
64 KiB blocks, writing and then reading: the module keeps a block at a time, so the peak stays
where the model's own memory puts it.
"""
import argparse
import bz2
import lzma
import multiprocessing
import os
import random
import statistics
import subprocess
import sys
import threading
import time

import tuq

MB = 1 << 20


def corpus_files(folder):
    if folder and os.path.isdir(folder):
        names = sorted(name for name in os.listdir(folder)
                       if os.path.isfile(os.path.join(folder, name)))
        files = [(name, open(os.path.join(folder, name), "rb").read()) for name in names]
    else:
        rng = random.Random(1)
        words = [bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randint(1, 9)))
                 for _ in range(2000)]
        text = b" ".join(rng.choice(words) for _ in range(80000))
        files = [("text (generated)", text), ("random (generated)", rng.randbytes(100000))]
    files.append(("corpus.cat", b"".join(data for _, data in files)))
    return files


TOOLS = [("tuq -m{}".format(m), (lambda m: lambda d: tuq.compress(d, m))(m), tuq.decompress)
         for m in range(1, 6)]
TOOLS += [("bz2 (level 9)", lambda d: bz2.compress(d, 9), bz2.decompress),
          ("lzma (preset 6)", lambda d: lzma.compress(d, preset=6), lzma.decompress),
          ("lzma (preset 9)", lambda d: lzma.compress(d, preset=9), lzma.decompress)]


def seconds_of(call):
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def table_speed(files, runs):
    print("## tuq.compress against bz2.compress and lzma.compress\n")
    name, data = files[-1]
    print("On {} ({} bytes), median of {} runs; the last column is the median ratio of "
          "bz2's time to the tool's in the same round:\n".format(name, len(data), runs))
    print("| tool | bits/byte | comp MB/s | decomp MB/s | comp speed ÷ bz2 |")
    print("| --- | ---: | ---: | ---: | ---: |")
    comp = {tool[0]: [] for tool in TOOLS}
    decomp = {tool[0]: [] for tool in TOOLS}
    sizes = {}
    for _ in range(runs):
        for tool, compress, decompress in TOOLS:
            seconds, packed = seconds_of(lambda: compress(data))
            comp[tool].append(seconds)
            seconds, restored = seconds_of(lambda: decompress(packed))
            decomp[tool].append(seconds)
            assert restored == data, tool
            sizes[tool] = len(packed)
    # The ratio pairs each run with bz2's run of the same round, so that a change of the machine's
    # load between rounds cancels out.
    for tool, _, _ in TOOLS:
        speed = len(data) / statistics.median(comp[tool])
        ratio = statistics.median(b / t for b, t in zip(comp["bz2 (level 9)"], comp[tool]))
        print("| {} | {:.3f} | {:.2f} | {:.2f} | {:.2f}× |".format(
            tool, sizes[tool] * 8 / len(data), speed / MB,
            len(data) / statistics.median(decomp[tool]) / MB, ratio))
    print("\nBits per byte for each file:\n")
    print("| file | bytes | " + " | ".join(tool for tool, _, _ in TOOLS) + " |")
    print("| --- | ---: |" + " ---: |" * len(TOOLS))
    for name, data in files[:-1]:
        cells = []
        for tool, compress, decompress in TOOLS:
            packed = compress(data)
            assert decompress(packed) == data, tool
            cells.append("{:.3f}".format(len(packed) * 8 / len(data)))
        print("| {} | {} | {} |".format(name, len(data), " | ".join(cells)))
    print()


_PROCESS_INPUTS = []


def _compress_in_process(index):
    tuq.compress(_PROCESS_INPUTS[index], 5)


def _run_parallel(n, start_one):
    workers = [start_one(i) for i in range(n)]
    start = time.perf_counter()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return time.perf_counter() - start


def table_threads(files, runs):
    print("## Threads\n")
    texts = b"".join(data for name, data in files[:-1] if name.endswith(".txt")) or files[-1][1]
    piece = 1024 * 1024
    counts = [n for n in (1, 2, 4, 8) if n <= (os.cpu_count() or 1)]
    inputs = [(texts * 8)[i * 131072:][:piece] for i in range(max(counts))]
    print("N threads, each on its own {} KiB piece of the corpus's text files, against the same "
          "N pieces one after the other on one thread; the time of all N in parallel, median of "
          "{} runs, and its ratio to the mean time of one piece alone (1.00× is perfect "
          "parallelism):\n".format(piece // 1024, runs))
    print("| call | " + " | ".join("{} thread{}".format(n, "s" * (n > 1)) for n in counts) +
          " |")
    print("| --- |" + " ---: |" * len(counts))
    calls = [("tuq.compress(data, 5)", lambda d: tuq.compress(d, 5), inputs),
             ("tuq.compress(data, 1)", lambda d: tuq.compress(d, 1), inputs),
             ("tuq.decompress (-m5)", tuq.decompress, [tuq.compress(d, 5) for d in inputs]),
             ("bz2.compress(data, 9)", lambda d: bz2.compress(d, 9), inputs)]
    # The control: the same compressions in N processes, which share no lock at all, show what
    # the machine itself allows.
    _PROCESS_INPUTS[:] = inputs
    context = multiprocessing.get_context("fork")
    calls.append(("tuq.compress(data, 5) in N processes", None, inputs))
    for name, call, work in calls:
        cells = []
        for n in counts:
            parallel, alone = [], []
            for _ in range(runs):
                if call is None:
                    parallel.append(_run_parallel(n, lambda i: context.Process(
                        target=_compress_in_process, args=(i,))))
                    alone.append(_run_parallel(1, lambda i: context.Process(
                        target=_compress_in_process, args=(i,))))
                    continue
                parallel.append(_run_parallel(n, lambda i: threading.Thread(
                    target=call, args=(work[i],))))
                start = time.perf_counter()
                for i in range(n):
                    call(work[i])
                alone.append((time.perf_counter() - start) / n)
            cells.append("{:.3f} s ({:.2f}×)".format(
                statistics.median(parallel), statistics.median(parallel) / statistics.median(alone)))
        print("| {} | {} |".format(name, " | ".join(cells)))
    print()


STREAM_CHILD = r"""
import os, random, sys, tuq
size, method, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(7)
words = [bytes(rng.choice(b"etaoinshrdlucmfw") for _ in range(rng.randint(1, 9)))
         for _ in range(5000)]
blocks = [b" ".join(rng.choice(words) for _ in range(12000))[:65536] for _ in range(64)]
with tuq.open(path, "wb", method) as f:
    for i in range(size // 65536):
        f.write(blocks[rng.randrange(64)])
written = os.path.getsize(path)
with tuq.open(path, "rb") as f:
    while f.read(65536):
        pass
# VmHWM, not ru_maxrss, which keeps the peak of the parent that forked this process.
peak = next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM:"))
print(written, peak)
"""


def table_memory(sizes_mib, scratch):
    print("## Memory of a stream\n")
    print("One process writes a stream of text (64 blocks of 64 KiB of words, in random order) "
          "through tuq.open in 64 KiB blocks and reads it back; peak resident set of the whole "
          "process, Python included (about 10 MiB of it):\n")
    print("| MiB streamed | " + " | ".join("-m{}".format(m) for m in (1, 3, 5)) + " |")
    print("| ---: |" + " ---: |" * 3)
    for size in sizes_mib:
        cells = []
        for method in (1, 3, 5):
            path = os.path.join(scratch, "stream.tuq")
            out = subprocess.run([sys.executable, "-c", STREAM_CHILD, str(size * MB), str(method),
                                  path], check=True, stdout=subprocess.PIPE, text=True).stdout
            os.remove(path)
            _, peak_kib = out.split()
            cells.append("{:.1f} MiB".format(int(peak_kib) / 1024))
        print("| {} | {} |".format(size, " | ".join(cells)))
    print()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_corpus = os.path.join(here, "..", "..", "..", "shared", "corpus")
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("corpus", nargs="?", default=default_corpus)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tables", default="1,2,3")
    parser.add_argument("--sizes", default="16,64,256", help="MiB streamed in table 3")
    parser.add_argument("--scratch", default=None, help="folder for table 3's file")
    args = parser.parse_args()
    files = corpus_files(args.corpus)
    print("Python {}, tuq {} (module {}), {}\n".format(
        sys.version.split()[0], tuq.__version__, os.path.realpath(tuq._tuq.__file__), sys.platform))
    tables = args.tables.split(",")
    if "1" in tables:
        table_speed(files, args.runs)
    if "2" in tables:
        table_threads(files, args.runs)
    if "3" in tables:
        scratch = args.scratch or os.path.dirname(os.path.realpath(tuq._tuq.__file__))
        table_memory([int(s) for s in args.sizes.split(",")], scratch)


if __name__ == "__main__":
    main()
