# SPDX-License-Identifier: MIT
"""Concatenations: every stream restored, one after another, through decompress(), TuqFile and
TuqDecompressor(concatenated=True), with and without trailers, with trailing junk ignored and a
cut last stream refused after what it restores; and every single-bit flip of a file with a
trailer detected."""
import io
import random

import pytest

import tuq
from conftest import INPUTS


def concatenation(count, trailers, seed):
    """count streams of mixed methods and sizes, each with a trailer when trailers says so
    ("all", "none", or "mixed" at random): (the streams joined, the data they restore)."""
    rng = random.Random(seed)
    names = sorted(INPUTS)
    packed, data = [], []
    for index in range(count):
        source = INPUTS[rng.choice(names)]
        piece = source[:rng.randrange(0, min(len(source), 6000) + 1)]
        check = trailers == "all" or (trailers == "mixed" and rng.random() < 0.5)
        packed.append(tuq.compress(piece, method=rng.randint(1, 5), check=check))
        data.append(piece)
    return b"".join(packed), b"".join(data)


class Unseekable(io.RawIOBase):
    """A file object over bytes that gives at most 777 bytes a read and cannot seek."""

    def __init__(self, data):
        self._data = io.BytesIO(data)

    def readable(self):
        return True

    def readinto(self, b):
        piece = self._data.read(min(len(b), 777))
        b[:len(piece)] = piece
        return len(piece)


def read_in_every_way(packed):
    """What decompress(), TuqFile (whole, in pieces, unseekable) and a concatenated
    TuqDecompressor in chunks restore from packed: one result each, or the error's type."""
    results = []

    def attempt(call):
        try:
            results.append(call())
        except tuq.TuqError as error:
            results.append(type(error))

    attempt(lambda: tuq.decompress(packed))
    attempt(lambda: tuq.TuqFile(io.BytesIO(packed)).read())

    def pieces():
        with tuq.TuqFile(Unseekable(packed)) as f:
            return b"".join(iter(lambda: f.read(1000), b""))
    attempt(pieces)

    def chunks():
        d = tuq.TuqDecompressor(concatenated=True)
        out = bytearray()
        for at in range(0, len(packed), 333):
            out += d.decompress(packed[at:at + 333])
        out += d.decompress(b"", final=True)
        if not d.eof:
            # An error met after restored bytes that the call returned comes with the next.
            out += d.decompress(b"", final=True)
        assert d.eof
        return bytes(out)
    attempt(chunks)
    return results


@pytest.mark.parametrize("count", [2, 3, 4, 5])
@pytest.mark.parametrize("trailers", ["all", "none", "mixed"])
def test_every_stream_restored(count, trailers):
    packed, data = concatenation(count, trailers, seed=count * 10 + len(trailers))
    assert read_in_every_way(packed) == [data] * 4
    # Trailing data, which begins no stream, is ignored once a stream was restored.
    for junk in (b"\xff", b"\x07 junk after the streams", b"\x05" + bytes(200)):
        assert read_in_every_way(packed + junk) == [data] * 4


@pytest.mark.parametrize("trailers", ["all", "none"])
def test_cut_last_stream(trailers):
    packed, data = concatenation(3, trailers, seed=7)
    last = tuq.compress(INPUTS["text"][:4000], 3, check=trailers == "all")
    cut = packed + last[:len(last) // 2]
    assert read_in_every_way(cut) == [tuq.TuqEOFError] * 4
    # What the streams before it and its own first half restore comes before the error.
    with tuq.TuqFile(io.BytesIO(cut)) as f:
        restored = bytearray()
        with pytest.raises(tuq.TuqEOFError):
            while piece := f.read1(500):
                restored += piece
    assert restored.startswith(data) and len(restored) > len(data)
    assert (data + INPUTS["text"][:4000]).startswith(restored)


def test_junk_that_begins_a_stream_is_an_error():
    # A first byte that names a method begins a stream, which must then be whole.
    packed, _ = concatenation(2, "mixed", seed=3)
    assert all(isinstance(result, type) and issubclass(result, tuq.TuqError)
               for result in read_in_every_way(packed + b"\x02 not a stream"))


def flip_outcomes(packed, data, stride=1):
    """Flips each stride-th bit of packed: the bits whose flip restores something other than an
    error, with whether that was the data itself."""
    undetected = []
    for bit in range(0, 8 * len(packed), stride):
        flipped = bytearray(packed)
        flipped[bit // 8] ^= 0x80 >> (bit % 8)
        try:
            restored = tuq.decompress(bytes(flipped), max_output=10 * len(data) + 1000)
        except tuq.TuqError:
            continue
        undetected.append((bit, restored == data))
    return undetected


@pytest.mark.parametrize("method", range(1, 6))
def test_every_single_bit_flip_is_detected(method):
    # Over every bit of a file with its trailer: header, payload and trailer. A flip can end
    # the stream early, and the rest then looks like trailing data that ends in a trailer.
    # No flip restores wrong bytes: the only flips without an error are in the stream's closing
    # zero bits (its last 3 bytes at most), which the decoder does not need, and the data is
    # then restored exactly.
    data = INPUTS["text"][:600]
    packed = tuq.compress(data, method)
    stream_end = len(packed) - tuq.TRAILER_SIZE
    for bit, exact in flip_outcomes(packed, data):
        assert exact and stream_end - 3 <= bit // 8 < stream_end, bit


def test_flips_inside_a_concatenation():
    first_data, second_data = INPUTS["text"][:500], INPUTS["abracadabra"] * 20
    first = tuq.compress(first_data, 2)
    packed = first + tuq.compress(second_data, 5)
    closing = [len(first) - tuq.TRAILER_SIZE - 3, len(packed) - tuq.TRAILER_SIZE - 3]
    for bit, exact in flip_outcomes(packed, first_data + second_data, stride=3):
        assert exact and any(start <= bit // 8 < start + 3 for start in closing), bit


def test_checksum_error():
    # The stream decodes whole, but to other bytes than its trailer says: a flip in the
    # trailer's checksum.
    packed = bytearray(tuq.compress(INPUTS["text"][:3000]))
    packed[-tuq.TRAILER_SIZE // 2] ^= 1
    codes = set()
    for call in (lambda: tuq.decompress(bytes(packed)),
                 lambda: tuq.TuqFile(io.BytesIO(bytes(packed))).read()):
        with pytest.raises(tuq.TuqError) as caught:
            call()
        codes.add(caught.value.code)
    assert codes <= {tuq.ERROR_CHECKSUM, tuq.ERROR_DAMAGED} and codes
