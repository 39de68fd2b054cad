# SPDX-License-Identifier: MIT
"""Threads share nothing: each run on a thread of its own gives the bytes of the same run alone."""
import io
import struct
import sys
import threading
import time

import tuq
from conftest import INPUTS


def test_threads_give_the_bytes_of_lone_runs():
    jobs = []
    for index, name in enumerate(sorted(INPUTS)):
        jobs.append((INPUTS[name], index % 5 + 1))
        jobs.append((INPUTS[name][::-1], (index + 2) % 5 + 1))
    alone = [tuq.compress(data, method) for data, method in jobs]
    results = [None] * len(jobs)
    start = threading.Barrier(len(jobs))

    def work(slot):
        data, method = jobs[slot]
        start.wait()
        compressor = tuq.TuqCompressor(method)
        chunked = b"".join(compressor.compress(data[at:at + 1000])
                           for at in range(0, len(data), 1000)) + compressor.flush()
        one_shot = tuq.compress(data, method)
        decompressor = tuq.TuqDecompressor()
        restored = decompressor.decompress(one_shot)
        results[slot] = (chunked, one_shot, restored == data and decompressor.eof,
                         tuq.decompress(one_shot) == data)

    threads = [threading.Thread(target=work, args=(slot,)) for slot in range(len(jobs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for slot, expected in enumerate(alone):
        assert results[slot] == (expected, expected, True, True), slot


def test_one_object_on_many_threads():
    # Calls on one object from several threads take turns (the object holds a lock), so the
    # stream stays whole. On a run of one byte value, every order of the pieces is the data.
    data = b"a" * 300000
    decompressor = tuq.TuqDecompressor()
    assert decompressor.decompress(tuq.compress(data, 2), 0) == b""
    pieces = []

    def work():
        while True:
            try:
                piece = decompressor.decompress(b"", 997)
            except EOFError:  # another thread reached the end first
                return
            if not piece:
                return
            pieces.append(piece)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert decompressor.eof
    assert sum(len(piece) for piece in pieces) == len(data)
    assert all(piece == b"a" * len(piece) for piece in pieces)


def test_init_again_while_another_thread_runs():
    # __init__ from one thread while another is inside compress() or decompress() waits for that
    # call and then starts a new stream; it used to free the stream under the running call.
    data = INPUTS["random"][:6000]
    compressed = tuq.compress(data, 5)
    compressor = tuq.TuqCompressor(5)
    decompressor = tuq.TuqDecompressor()
    stop = threading.Event()
    failures = []

    # The workers stop by themselves too: the object's lock is not fair, so on a loaded machine
    # the thread of __init__ may wait long while two workers hand the lock to each other.
    calls = 400

    def run_compressor():
        for _ in range(calls):
            if stop.is_set():
                break
            try:
                compressor.compress(data)
            except ValueError:  # a new stream can meet a flush of the test's own below
                pass

    def run_decompressor():
        for _ in range(calls):
            if stop.is_set():
                break
            try:
                decompressor.decompress(compressed if decompressor.needs_input else b"", 2000)
            except EOFError:
                pass

    def reinit():
        try:
            for round_number in range(100):
                compressor.__init__(round_number % 9 + 1)
                decompressor.__init__(max_model_bytes=None if round_number % 2 else 1 << 30)
        except Exception as error:  # reported below, in the test's thread
            failures.append(error)
        finally:
            stop.set()

    threads = [threading.Thread(target=target) for target in
               (run_compressor, run_compressor, run_decompressor, run_decompressor, reinit)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    # Both objects are whole afterwards.
    compressor.__init__(method=3)
    assert compressor.compress(data) + compressor.flush() == tuq.compress(data, 3)
    decompressor.__init__()
    assert decompressor.decompress(compressed) == data and decompressor.eof


class _SlowSink(io.RawIOBase):
    """A file whose writes let other threads run in the middle, as a socket or a network file's
    do."""

    def __init__(self):
        self.data = io.BytesIO()

    def writable(self):
        return True

    def write(self, piece):
        time.sleep(0.0002)
        return self.data.write(piece)


def test_one_file_on_many_threads():
    # Writes and reads on one TuqFile from several threads take turns, as bz2's do: the file
    # holds every write whole, in some order, and the reads share out the data without a gap.
    pieces = [bytes([65 + k]) * 9000 + bytes(range(256)) * 20 for k in range(8)]
    sink = _SlowSink()
    with tuq.TuqFile(sink, "w", compresslevel=1) as f:
        def write(piece):
            for _ in range(6):
                f.write(piece)

        threads = [threading.Thread(target=write, args=(piece,)) for piece in pieces]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    restored = tuq.decompress(sink.data.getvalue())
    assert sorted(restored[at:at + len(pieces[0])] for at in range(0, len(restored),
                                                                  len(pieces[0]))) == \
        sorted(pieces * 6)

    numbered = b"".join(struct.pack(">Q", n) for n in range(200000))
    reader = tuq.TuqFile(io.BytesIO(tuq.compress(numbered, 1)))
    got = []
    failures = []

    def read():
        try:
            while piece := reader.read(8 * 777):
                got.append(piece)
        except Exception as error:  # reported below, in the test's thread
            failures.append(error)

    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        threads = [threading.Thread(target=read) for _ in range(6)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(switch)
    assert failures == []
    joined = b"".join(got)
    assert sorted(struct.unpack(">{}Q".format(len(joined) // 8), joined)) == list(range(200000))
