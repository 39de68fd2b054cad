# SPDX-License-Identifier: MIT
"""tuq.compress and tuq.decompress: the format's own examples byte for byte, the bytes of the tuq
program for every method (check=False) and the same closed by a trailer (the default), and the
errors with their codes."""
import pytest

import tuq
from conftest import INPUTS, tuq_program_bytes, tuqx_program

# Whole compressed files, header byte first, that the format fixes.
KNOWN_FILES = [
    (b"", 1, "00 FF 20 00 00"),
    (b"", 5, "04 FF 20 00 00"),
    (b"a", 3, "02 9E 60 90 00 00"),
    (b"abracadabra", 1, "00 9E 2F CF 13 D8 34 74 5F 6E 00 00 00"),
    (b"abracadabra", 2, "01 9E 30 14 82 8E 7B B1 54 33 80 00 00"),
    (b"abracadabra", 3, "02 9E 30 14 82 8E 7B B1 54 34 C0 00 00"),
    (b"abracadabra", 4, "03 9E 30 14 82 8E 7B B1 54 35 60 00 00"),
    (b"abracadabra", 5, "04 9E 30 14 82 8E 7B B1 54 35 B0 00 00"),
    (b"a" * 16, 1, "00 9D 71 EE 80 00 00"),
    (b"a" * 16, 4, "03 9D 64 73 9E 80 00 00"),
    (b"a" * 16, 5, "04 9D 63 53 F7 B0 00 00"),
    (b"a" * 700, 2, "01 9D 62 0A A6 EB 80 00 00"),
]


@pytest.mark.parametrize("data,method,hex_file", KNOWN_FILES)
def test_known_files(data, method, hex_file):
    expected = bytes.fromhex(hex_file)
    assert tuq.compress(data, method, check=False) == expected
    assert tuq.compress(data=data, method=method, check=False) == expected
    assert tuq.decompress(expected) == data


def test_known_file_aged_twice():
    compressed = tuq.compress(bytes(range(256)) * 2, method=2, check=False)
    assert len(compressed) == 704
    assert compressed[:8] == bytes.fromhex("01 FE FF 80 95 6E D8 A4")
    assert compressed[-8:] == bytes.fromhex("4A EC F8 44 96 F9 00 00")


def test_default_method_is_5():
    assert tuq.compress(b"abracadabra") == tuq.compress(b"abracadabra", 5)


@pytest.mark.parametrize("method", range(1, 6))
def test_bytes_of_the_program(tmp_path, named_input, method):
    name, data = named_input
    plain = tuq.compress(data, method, check=False)
    assert plain == tuq_program_bytes(tmp_path, data, method), name
    assert tuq.header_method(plain) == method
    # The default closes the same stream with a trailer, which tuqx ignores.
    checked = tuq.compress(data, method)
    assert checked[:-tuq.TRAILER_SIZE] == plain and len(checked) == len(plain) + tuq.TRAILER_SIZE
    for compressed in (plain, checked):
        assert tuq.decompress(compressed) == data
    if name in ("text", "abracadabra", "empty"):
        status, _, restored = tuqx_program(tmp_path, checked)
        assert status == 0 and restored == data


@pytest.mark.parametrize("kind", [bytearray, memoryview])
def test_any_buffer(kind):
    data = INPUTS["text"][:3000]
    assert tuq.compress(kind(data), 3) == tuq.compress(data, 3)
    assert tuq.decompress(kind(tuq.compress(data, 3))) == data


def test_bytes_after_the_stream_are_ignored():
    # Bytes that begin no stream (no method in the first) are trailing data, as bz2 ignores its.
    data = INPUTS["text"][:5000]
    for compressed in (tuq.compress(data), tuq.compress(data, check=False)):
        for tail in (b"\x05", b"\xff" * 100, b"junk\x00\x04"):
            assert tuq.decompress(compressed + tail) == data


def test_last_byte_that_the_decoder_never_reads():
    # At -m2 the decoder reads 11 of the 12 payload bytes of abracadabra, so the file restores
    # without its last byte, as it does through tuqx.
    compressed = tuq.compress(b"abracadabra", 2, check=False)
    assert tuq.decompress(compressed[:-1]) == b"abracadabra"
    with pytest.raises(tuq.TuqEOFError):
        tuq.decompress(compressed[:-2])


def test_max_length():
    data = INPUTS["text"][:5000]
    compressed = tuq.compress(data)
    assert tuq.decompress(compressed, max_length=len(data)) == data
    assert tuq.decompress(compressed, len(data) + 1) == data
    assert tuq.decompress(compressed, -1) == data
    with pytest.raises(tuq.TuqError) as caught:
        tuq.decompress(compressed, max_length=len(data) - 1)
    assert caught.value.code == tuq.ERROR_OUTPUT_LIMIT
    assert tuq.decompress(tuq.compress(b""), max_length=0) == b""


def damaged_file():
    """A -m1 file with one bit flipped where the decoder then escapes below the lowest context;
    found by trying the flips in order, which gives the same file every time."""
    compressed = tuq.compress(b"abracadabra, the model escapes below the lowest context " * 4, 1,
                              check=False)
    for bit in range(8, 8 * len(compressed)):
        damaged = bytearray(compressed)
        damaged[bit // 8] ^= 0x80 >> (bit % 8)
        try:
            tuq.decompress(bytes(damaged), max_length=100000)
        except tuq.TuqError as error:
            if error.code == tuq.ERROR_DAMAGED:
                return bytes(damaged)
    raise AssertionError("no flip gives damaged data")


ERROR_CASES = [
    ("empty", b"", tuq.TuqError, tuq.ERROR_NOT_COMPRESSED, "is not a compressed file"),
    ("no_method", b"\x05abc", tuq.TuqError, tuq.ERROR_NOT_COMPRESSED, "is not a compressed file"),
    ("header_only", b"\x04", tuq.TuqEOFError, tuq.ERROR_TRUNCATED, "Fatal error aborting program!"),
    ("cut", tuq.compress(INPUTS["text"][:5000], check=False)[:-40], tuq.TuqEOFError,
     tuq.ERROR_TRUNCATED,
     "Fatal error aborting program!"),
    ("damaged", damaged_file(), tuq.TuqError, tuq.ERROR_DAMAGED, "The compressed data is damaged"),
]


@pytest.mark.parametrize("name,compressed,error_type,code,program_says", ERROR_CASES,
                         ids=[case[0] for case in ERROR_CASES])
def test_errors_carry_their_code(tmp_path, name, compressed, error_type, code, program_says):
    with pytest.raises(error_type) as caught:
        tuq.decompress(compressed)
    error = caught.value
    assert type(error) is error_type
    assert error.code == code
    assert str(error) and not str(error).endswith("\n")
    # The truncation is an EOFError as well, as bz2 and lzma files raise for a cut stream.
    assert isinstance(error, EOFError) == (code == tuq.ERROR_TRUNCATED)
    status, said, _ = tuqx_program(tmp_path, compressed)
    assert status == 255 and program_says.encode() in said


def test_error_types():
    assert issubclass(tuq.TuqError, Exception) and not issubclass(tuq.TuqError, OSError)
    assert issubclass(tuq.TuqEOFError, tuq.TuqError) and issubclass(tuq.TuqEOFError, EOFError)
    assert tuq.TuqError("made by hand").code is None


@pytest.mark.parametrize("level", range(1, 10))
def test_bz2_levels(tmp_path, level):
    # bz2's compresslevel 1 to 9: 1 to 5 are the methods, 6 to 9 the best one, 5.
    data = INPUTS["text"][:3000]
    expected = tuq.compress(data, method=min(level, 5))
    assert tuq.compress(data, level) == tuq.compress(data, compresslevel=level) == expected
    for compressor in (tuq.TuqCompressor(level), tuq.TuqCompressor(compresslevel=level)):
        assert compressor.compress(data) + compressor.flush() == expected
    for call in (lambda path: tuq.open(path, "wb", level),
                 lambda path: tuq.open(path, "wb", compresslevel=level),
                 lambda path: tuq.TuqFile(path, "w", compresslevel=level)):
        with call(tmp_path / "level.tuq") as f:
            f.write(data)
        assert (tmp_path / "level.tuq").read_bytes() == expected


@pytest.mark.parametrize("arguments,error", [
    ({"compresslevel": 0}, ValueError), ({"compresslevel": 10}, ValueError),
    ({"compresslevel": -1}, ValueError), ({"method": 0}, ValueError), ({"method": 6}, ValueError),
    ({"compresslevel": "9"}, TypeError), ({"method": 2.0}, TypeError),
    ({"compresslevel": 9, "method": 5}, TypeError),
])
def test_levels_and_methods_refused(tmp_path, arguments, error):
    with pytest.raises(error):
        tuq.compress(b"data", **arguments)
    with pytest.raises(error):
        tuq.TuqCompressor(**arguments)
    with pytest.raises(error):
        tuq.open(tmp_path / "refused.tuq", "wb", **arguments)
    assert not (tmp_path / "refused.tuq").exists()


def test_text_is_refused():
    with pytest.raises(TypeError):
        tuq.compress("text")
    with pytest.raises(TypeError):
        tuq.decompress("text")


def test_header_method():
    assert [tuq.header_method(bytes([order])) for order in range(5)] == [1, 2, 3, 4, 5]
    for bad in (b"", b"\x05", b"\xff"):
        with pytest.raises(tuq.TuqError) as caught:
            tuq.header_method(bad)
        assert caught.value.code == tuq.ERROR_NOT_COMPRESSED
