# SPDX-License-Identifier: MIT
"""The time of one call into the module for small pieces, where the binding's own cost shows: a
kept stream's compress(chunk), a kept stream's decompress(chunk), and the one-shot calls on a few
bytes. Microseconds per call, the smallest of several rounds. Run it for two builds of the module
in turn (each on PYTHONPATH, pinned to one core) to compare them.

  PYTHONPATH=build/python taskset -c 3 python3 python/bench/call_cost.py [ROUNDS]
"""
import random
import sys
import timeit

import tuq

rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
rng = random.Random(12)
text = bytes(rng.choice(b"abcdefgh ") for _ in range(4096))
packed = tuq.compress(text[:64], 1)


def kept_compressor(size):
    compressor = tuq.TuqCompressor(1)
    chunk = text[:size]
    return lambda: compressor.compress(chunk)


def kept_decompressor():
    # A stream of one byte value restores in pieces of one byte, one call each.
    decompressor = tuq.TuqDecompressor()
    decompressor.decompress(tuq.compress(b"a" * 10_000_000, 1), 0)
    return lambda: decompressor.decompress(b"", 1)


cases = {
    "TuqCompressor.compress(0 B)": (lambda: kept_compressor(0), 200000),
    "TuqCompressor.compress(1 B)": (lambda: kept_compressor(1), 200000),
    "TuqCompressor.compress(64 B)": (lambda: kept_compressor(64), 50000),
    "TuqDecompressor.decompress(b'', 1)": (kept_decompressor, 200000),
    "compress(1 B)": (lambda: (lambda: tuq.compress(b"a", 1)), 20000),
    "decompress(64 B restored)": (lambda: (lambda: tuq.decompress(packed)), 20000),
}
best = {name: float("inf") for name in cases}
for _ in range(rounds):
    for name, (make, calls) in cases.items():
        call = make()
        best[name] = min(best[name], timeit.timeit(call, number=calls) / calls * 1e6)
print("module", tuq._tuq.__file__)
for name, micros in best.items():
    print("{:40s} {:8.3f}".format(name, micros))
