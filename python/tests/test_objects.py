# SPDX-License-Identifier: MIT
"""TuqCompressor and TuqDecompressor: any chunking gives the one-shot bytes, and the objects behave
as bz2's do, checked against bz2 itself scenario by scenario."""
import bz2
import pickle

import pytest

import tuq
from conftest import INPUTS

CHUNK_SIZES = [1, 3, 17, 255, 256, 4093, 65537]


def compress_in_chunks(data, method, size):
    compressor = tuq.TuqCompressor(method)
    pieces = [compressor.compress(data[at:at + size]) for at in range(0, len(data), size)]
    return b"".join(pieces) + compressor.flush()


@pytest.mark.parametrize("size", CHUNK_SIZES)
@pytest.mark.parametrize("method", range(1, 6))
def test_chunked_compression_gives_the_one_shot_bytes(named_input, method, size):
    name, data = named_input
    if size < 17:
        data = data[:3000]  # a call per byte: a prefix shows the same
    assert compress_in_chunks(data, method, size) == tuq.compress(data, method), name


@pytest.mark.parametrize("kind", ["checked", "plain", "concatenated"])
@pytest.mark.parametrize("size", CHUNK_SIZES)
@pytest.mark.parametrize("max_length", [-1, 1, 7, 1000])
def test_chunked_decompression(named_input, size, max_length, kind):
    # One stream with its trailer, checked; one plain stream read as tuqx reads it (check=False);
    # or, concatenated, a stream with its trailer followed by a second one, told to end by
    # final=True. The first two end without final=True.
    name, data = named_input
    if size < 17 or max_length < 17:
        data = data[:2000]
    concatenated = kind == "concatenated"
    if concatenated:
        compressed = tuq.compress(data, 4) + tuq.compress(data[:100], 1, check=False)
        expected = data + data[:100]
    else:
        compressed, expected = tuq.compress(data, 4, check=kind == "checked"), data
    decompressor = tuq.TuqDecompressor(concatenated=concatenated, check=kind != "plain")
    restored = bytearray()
    at = 0
    final = False
    # The loop of a reader: new input only when the decompressor asks for it.
    while not decompressor.eof:
        chunk = b""
        if decompressor.needs_input:
            assert not final, "asks for input after the end of the data"
            chunk, at = compressed[at:at + size], at + size
            final = concatenated and not chunk
            assert chunk or concatenated, "asks for input past the end of the stream"
        piece = decompressor.decompress(chunk, max_length, final=final)
        assert max_length < 0 or len(piece) <= max_length
        restored += piece
    assert bytes(restored) == expected, name
    assert decompressor.unused_data == b""
    assert decompressor.method in (1, 4)


def scenarios(module):
    """Runs the same steps on bz2 or on tuq and lists what can be seen of each: results that the
    two formats share (lengths where the data fixes them, flags, unused data, error types)."""
    if module is bz2:
        compressor_type, decompressor_type, compress = (bz2.BZ2Compressor, bz2.BZ2Decompressor,
                                                        bz2.compress)
    else:
        # Streams with their trailers, which TuqDecompressor checks before its end.
        compressor_type, decompressor_type, compress = (tuq.TuqCompressor, tuq.TuqDecompressor,
                                                        tuq.compress)
    data = INPUTS["text"][:8000]
    compressed = compress(data)
    seen = []

    def error_of(call):
        try:
            call()
        except Exception as error:  # the type is what the scenario compares
            return type(error).__name__
        return None

    new = decompressor_type()
    seen.append(("new", new.eof, new.needs_input, new.unused_data))

    # max_length: at most that much, and needs_input false while more output is due.
    d = decompressor_type()
    piece = d.decompress(compressed, 10)
    seen.append(("max_length 10", len(piece), d.eof, d.needs_input, d.unused_data))
    piece = d.decompress(b"", 0)
    seen.append(("max_length 0", len(piece), d.eof, d.needs_input))
    total = 10
    while not d.eof:
        piece = d.decompress(b"", 1000)
        total += len(piece)
        seen.append(("b'' for more", len(piece), d.eof, d.needs_input))
    seen.append(("all of it", total))

    # Input in two parts, the second with bytes after the end of the stream.
    d = decompressor_type()
    d.decompress(compressed[:len(compressed) // 2])
    seen.append(("half", d.eof, d.needs_input, d.unused_data))
    d.decompress(compressed[len(compressed) // 2:] + b"junk")
    seen.append(("the rest", d.eof, d.needs_input, d.unused_data))
    seen.append(("after the end", error_of(lambda: d.decompress(b"x"))))
    seen.append(("after the end, b''", error_of(lambda: d.decompress(b""))))

    # One byte at a time, the bytes after the stream in later calls.
    d = decompressor_type()
    stream_plus = compressed + b"tail"
    for at in range(len(stream_plus)):
        d.decompress(stream_plus[at:at + 1])
        if d.eof:
            break
    seen.append(("bytewise", at == len(compressed) - 1, d.unused_data))
    seen.append(("bytewise after the end", error_of(lambda: d.decompress(b"t"))))

    seen.append(("text", error_of(lambda: decompressor_type().decompress("text"))))
    seen.append(("negative max_length", len(decompressor_type().decompress(compressed, -5))))

    c = compressor_type()
    c.compress(data)
    c.flush()
    seen.append(("compress after flush", error_of(lambda: c.compress(b"x"))))
    seen.append(("flush after flush", error_of(c.flush)))
    seen.append(("compress text", error_of(lambda: compressor_type().compress("text"))))
    seen.append(("pickle compressor", error_of(lambda: pickle.dumps(compressor_type()))))
    seen.append(("pickle decompressor", error_of(lambda: pickle.dumps(decompressor_type()))))
    return seen


def test_objects_behave_as_bz2s():
    for ours, theirs in zip(scenarios(tuq), scenarios(bz2), strict=True):
        assert ours == theirs


def test_output_that_ends_exactly_at_max_length():
    # bz2 reports the end in the call that fills max_length; a tuq stream reports it in the next
    # call, with b'' and no input needed: the decoder meets the end symbol only when it has room
    # for a byte.
    data = INPUTS["text"][:8000]
    d = tuq.TuqDecompressor()
    assert d.decompress(tuq.compress(data), len(data)) == data
    assert not d.eof and not d.needs_input
    assert d.decompress(b"", len(data)) == b""
    assert d.eof and d.unused_data == b""


def test_unused_data_starts_where_the_stream_ends():
    # After the stream, or after its trailer once that is checked.
    for method in range(1, 6):
        for check in (False, True):
            compressed = tuq.compress(b"abracadabra", method, check=check)
            trailer = compressed[len(compressed) - tuq.TRAILER_SIZE:] if check else b""
            for d, unused in ((tuq.TuqDecompressor(), compressed),
                              (tuq.TuqDecompressor(check=False), trailer + compressed)):
                assert d.decompress(compressed + compressed) == b"abracadabra"
                assert d.eof and d.unused_data == unused


def test_a_loop_over_unused_data_checks_every_trailer():
    # bz2's loop over a concatenation: every stream restored, and every trailer checked, so a
    # change in any stream's data is caught.
    parts = [INPUTS["text"][:3000], b"", INPUTS["random"][:500], b"abracadabra"]
    packed = b"".join(tuq.compress(part, method) for part, method in zip(parts, (1, 5, 2, 4)))

    def loop(data):
        out = bytearray()
        while data:
            d = tuq.TuqDecompressor()
            out += d.decompress(data)
            if not d.eof:
                # An error that came after restored bytes is raised by the next call.
                out += d.decompress(b"", final=True)
            assert d.eof
            data = d.unused_data
        return bytes(out)
    assert loop(packed) == b"".join(parts)
    # A flip in the first trailer, and one in the data of the first stream.
    first = len(tuq.compress(parts[0], 1))
    for at, codes in ((first - tuq.TRAILER_SIZE + 4, (tuq.ERROR_DAMAGED,)),
                      (first // 2, (tuq.ERROR_DAMAGED, tuq.ERROR_CHECKSUM,
                                    tuq.ERROR_NOT_COMPRESSED, tuq.ERROR_TRUNCATED))):
        changed = bytearray(packed)
        changed[at] ^= 1
        with pytest.raises(tuq.TuqError) as caught:
            loop(bytes(changed))
        assert caught.value.code in codes
    with pytest.raises(ValueError):
        tuq.TuqDecompressor(concatenated=True, check=False)  # that checks every trailer
    # A cut trailer: an error at the end of the data, a wait before it.
    cut = packed[:first - 5]
    d = tuq.TuqDecompressor()
    assert d.decompress(cut) == parts[0] and not d.eof and d.needs_input
    with pytest.raises(tuq.TuqEOFError):
        d.decompress(b"", final=True)


def test_final_input():
    data = INPUTS["text"][:5000]
    compressed = tuq.compress(data, check=False)
    # A cut stream: the restored prefix first, then the error with its code.
    d = tuq.TuqDecompressor()
    prefix = d.decompress(compressed[:-30], final=True)
    assert 0 < len(prefix) < len(data) and data.startswith(prefix)
    with pytest.raises(tuq.TuqEOFError) as caught:
        d.decompress(b"")
    assert caught.value.code == tuq.ERROR_TRUNCATED
    with pytest.raises(tuq.TuqEOFError):
        d.decompress(b"")  # and so on every later call
    # Without final, the same input only waits for more.
    d = tuq.TuqDecompressor()
    d.decompress(compressed[:-30])
    assert d.needs_input and not d.eof
    # The last byte, which the decoder never reads at -m2 for abracadabra.
    cut = tuq.compress(b"abracadabra", 2, check=False)[:-1]
    d = tuq.TuqDecompressor()
    assert d.decompress(cut) == b"abracadabra" and not d.eof and d.needs_input
    assert d.decompress(b"", final=True) == b"" and d.eof


def test_damaged_stream_after_its_good_prefix():
    damaged = bytearray(tuq.compress(INPUTS["text"][:20000], 3))
    damaged[len(damaged) // 2] ^= 0xFF
    d = tuq.TuqDecompressor()
    restored = bytearray()
    with pytest.raises(tuq.TuqError) as caught:
        for _ in range(1000):
            restored += d.decompress(bytes(damaged) if not restored else b"", 50000, final=True)
    assert caught.value.code in (tuq.ERROR_TRUNCATED, tuq.ERROR_DAMAGED, tuq.ERROR_NOT_COMPRESSED)
    assert restored[:1000] == INPUTS["text"][:1000]


def test_not_compressed():
    d = tuq.TuqDecompressor()
    with pytest.raises(tuq.TuqError) as caught:
        d.decompress(b"\x07 no method")
    assert caught.value.code == tuq.ERROR_NOT_COMPRESSED
    assert tuq.TuqDecompressor().method == 0


def test_init_again_starts_anew():
    c = tuq.TuqCompressor(2)
    c.compress(b"first")
    c.__init__(3)
    assert c.compress(b"abracadabra") + c.flush() == tuq.compress(b"abracadabra", 3)


def test_state_after_an_error_in_the_first_call():
    # The stream is dead: no input helps, and every later call raises the same error.
    for bad in (b"\x07 names no method", b"\x04"):  # no method; a stream cut after its header
        d = tuq.TuqDecompressor()
        with pytest.raises(tuq.TuqError) as first:
            d.decompress(bad, final=True)
        assert not d.needs_input and not d.eof and d.unused_data == b""
        with pytest.raises(tuq.TuqError) as again:
            d.decompress(b"more")
        assert again.value.code == first.value.code


@pytest.mark.parametrize("kind,uses,made_whole", [
    (tuq.TuqCompressor, [lambda o: o.compress(b"x"), lambda o: o.flush()],
     lambda o: o.compress(b"x") + o.flush() == tuq.compress(b"x")),
    (tuq.TuqDecompressor, [lambda o: o.decompress(b"x"), lambda o: o.eof,
                           lambda o: o.needs_input, lambda o: o.unused_data, lambda o: o.method],
     lambda o: o.unused_data == b"" and o.needs_input),
])
def test_made_without_init(kind, uses, made_whole):
    # __new__ alone gives an object without a stream: each use says so, with no crash and no
    # AttributeError; __init__ then makes it whole.
    made = kind.__new__(kind)
    for use in uses:
        with pytest.raises(ValueError, match="__init__"):
            use(made)
    made.__init__()
    assert made_whole(made)
