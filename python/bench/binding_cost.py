# SPDX-License-Identifier: MIT
"""The cost of one call through four ways of binding Python to libtuq.so.1, which chose the one the
module uses: the CPython extension (tuq._tuq), pybind11 (binding_pybind11.cpp, when built), cffi
in ABI mode and ctypes. Each keeps one compressor stream and feeds it chunks of a few sizes with
the interpreter lock released around the library's call; the figure is the time per call, the
smallest of several rounds, each ordering the four ways anew.

  PYTHONPATH=build/python python3 python/bench/binding_cost.py LIBTUQ_SO [PYBIND11_DIR]
"""
import ctypes
import random
import sys
import timeit

import tuq

library_path = sys.argv[1]
variants = {"C extension": lambda: tuq.TuqCompressor(1)}

if len(sys.argv) > 2:
    sys.path.insert(0, sys.argv[2])
    import pyb_tuq
    variants["pybind11"] = lambda: pyb_tuq.Comp(1)

try:
    import cffi

    ffi = cffi.FFI()
    ffi.cdef("""
        typedef struct { const void* src; size_t size; size_t pos; } tuq_in_buffer;
        typedef struct { void* dst; size_t size; size_t pos; } tuq_out_buffer;
        typedef struct tuq_stream tuq_stream;
        int tuq_compressor_create(tuq_stream** stream, int method);
        int tuq_stream_free(tuq_stream* stream);
        int tuq_stream_run(tuq_stream* stream, tuq_in_buffer* in, tuq_out_buffer* out, int action);
    """)
    cffi_lib = ffi.dlopen(library_path)

    class CffiCompressor:
        def __init__(self, method):
            handle = ffi.new("tuq_stream**")
            cffi_lib.tuq_compressor_create(handle, method)
            self.stream = ffi.gc(handle[0], cffi_lib.tuq_stream_free)
            self.room = ffi.new("char[]", 65536)
            self.inb = ffi.new("tuq_in_buffer*")
            self.outb = ffi.new("tuq_out_buffer*")

        def compress(self, data):
            src = ffi.from_buffer(data)
            self.inb.src, self.inb.size, self.inb.pos = src, len(data), 0
            chunks = []
            while True:
                self.outb.dst, self.outb.size, self.outb.pos = self.room, 65536, 0
                if cffi_lib.tuq_stream_run(self.stream, self.inb, self.outb, 0) < 0:
                    raise RuntimeError("tuq_stream_run failed")
                chunks.append(ffi.buffer(self.room, self.outb.pos)[:])
                if self.inb.pos == self.inb.size and self.outb.pos < self.outb.size:
                    return b"".join(chunks)

    variants["cffi (ABI)"] = lambda: CffiCompressor(1)
except ImportError:
    pass


class InBuffer(ctypes.Structure):
    _fields_ = [("src", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


class OutBuffer(ctypes.Structure):
    _fields_ = [("dst", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]


ct_lib = ctypes.CDLL(library_path)  # CDLL calls release the interpreter lock
ct_lib.tuq_stream_run.argtypes = [ctypes.c_void_p, ctypes.POINTER(InBuffer),
                                  ctypes.POINTER(OutBuffer), ctypes.c_int]


class CtypesCompressor:
    def __init__(self, method):
        self.stream = ctypes.c_void_p()
        ct_lib.tuq_compressor_create(ctypes.byref(self.stream), method)
        self.room = ctypes.create_string_buffer(65536)
        self.room_address = ctypes.addressof(self.room)

    def __del__(self):
        ct_lib.tuq_stream_free(self.stream)

    def compress(self, data):
        source = ctypes.c_char_p(bytes(data))
        inb = InBuffer(ctypes.cast(source, ctypes.c_void_p), len(data), 0)
        chunks = []
        while True:
            outb = OutBuffer(self.room_address, 65536, 0)
            if ct_lib.tuq_stream_run(self.stream, ctypes.byref(inb), ctypes.byref(outb), 0) < 0:
                raise RuntimeError("tuq_stream_run failed")
            chunks.append(ctypes.string_at(self.room_address, outb.pos))
            if inb.pos == inb.size and outb.pos < outb.size:
                return b"".join(chunks)


variants["ctypes"] = lambda: CtypesCompressor(1)

rng = random.Random(12)
text = bytes(rng.choice(b"abcdefgh ") for _ in range(4096))
print("microseconds per call of compress(chunk), method 1 (smallest of 7 rounds)")
print("| chunk | " + " | ".join(variants) + " |")
print("|---:|" + "---:|" * len(variants))
for size in (0, 1, 64, 4096):
    chunk = text[:size]
    calls = 20000 if size <= 64 else 2000
    best = {name: float("inf") for name in variants}
    for round_number in range(7):
        names = list(variants)
        rng.shuffle(names)
        for name in names:
            compressor = variants[name]()
            seconds = timeit.timeit(lambda: compressor.compress(chunk), number=calls)
            best[name] = min(best[name], seconds / calls * 1e6)
    print("| {} B | ".format(size) + " | ".join("{:.2f}".format(best[n]) for n in variants) + " |")
