# SPDX-License-Identifier: MIT
"""Caps for untrusted input: max_model_bytes bounds the context model's memory and max_output the
restored bytes, in decompress(), TuqDecompressor and tuq.open; the error says which cap was hit
and how to raise it, after the bytes restored within it."""
import pytest

import tuq
from conftest import INPUTS

# Random bytes at method 5 make a context for nearly every byte: the model grows fast.
DATA = INPUTS["random"]
PACKED = tuq.compress(DATA, 5)
SMALL_MODEL = 100_000  # reached after some 3600 bytes


def check_message(error, name, value, none="None"):
    text = str(error)
    assert "{}={}".format(name, value) in text and "larger {}".format(name) in text, text
    assert "{} for no cap".format(none) in text, text


@pytest.mark.parametrize("arguments,code,name,value,none", [
    ({"max_model_bytes": SMALL_MODEL}, tuq.ERROR_MEMORY, "max_model_bytes", SMALL_MODEL, "None"),
    ({"max_output": len(DATA) - 1}, tuq.ERROR_OUTPUT_LIMIT, "max_output", len(DATA) - 1, "None"),
    ({"max_length": 10}, tuq.ERROR_OUTPUT_LIMIT, "max_length", 10, "-1"),
    ({"max_output": 0}, tuq.ERROR_OUTPUT_LIMIT, "max_output", 0, "None"),
])
def test_one_shot_caps(arguments, code, name, value, none):
    with pytest.raises(tuq.TuqError) as caught:
        tuq.decompress(PACKED, **arguments)
    assert caught.value.code == code
    check_message(caught.value, name, value, none)


def test_caps_that_hold():
    assert tuq.decompress(PACKED, max_output=len(DATA), max_model_bytes=1 << 30) == DATA
    assert tuq.decompress(PACKED, max_output=None, max_model_bytes=None) == DATA
    assert tuq.decompress(tuq.compress(b""), max_output=0) == b""


@pytest.mark.parametrize("arguments,error", [
    ({"max_model_bytes": -1}, ValueError), ({"max_output": -5}, ValueError),
    ({"max_output": 1.5}, TypeError), ({"max_model_bytes": "1M"}, TypeError),
])
def test_bad_caps(tmp_path, arguments, error):
    with pytest.raises(error):
        tuq.decompress(PACKED, **arguments)
    with pytest.raises(error):
        tuq.TuqDecompressor(**arguments)
    (tmp_path / "a.tuq").write_bytes(PACKED)
    with pytest.raises(error):
        tuq.open(tmp_path / "a.tuq", **arguments)


def test_max_length_and_max_output_are_one_cap():
    with pytest.raises(TypeError):
        tuq.decompress(PACKED, 10, max_output=10)


@pytest.mark.parametrize("arguments,code,name,value", [
    ({"max_model_bytes": SMALL_MODEL}, tuq.ERROR_MEMORY, "max_model_bytes", SMALL_MODEL),
    ({"max_output": 5000}, tuq.ERROR_OUTPUT_LIMIT, "max_output", 5000),
])
def test_streaming_caps(tmp_path, arguments, code, name, value):
    # The decompressor in pieces: the bytes within the cap first, then the error, for good.
    d = tuq.TuqDecompressor(**arguments)
    restored = bytearray()
    with pytest.raises(tuq.TuqError) as caught:
        for at in range(0, len(PACKED), 1000):
            restored += d.decompress(PACKED[at:at + 1000])
        restored += d.decompress(b"", final=True)
    assert caught.value.code == code and not d.needs_input
    check_message(caught.value, name, value)
    assert len(restored) > 1000 and DATA.startswith(restored)
    with pytest.raises(tuq.TuqError):
        d.decompress(b"")
    # The same through a file.
    path = tmp_path / "capped.tuq"
    path.write_bytes(PACKED)
    read = bytearray()
    with tuq.open(path, **arguments) as f:
        with pytest.raises(tuq.TuqError) as caught:
            while piece := f.read(700):
                read += piece
        assert caught.value.code == code
        check_message(caught.value, name, value)
        # The read that failed lost nothing: what it had gathered is still there to read.
        while True:
            try:
                piece = f.read1(700)
            except tuq.TuqError:
                break
            assert piece
            read += piece
    assert len(read) > 1000 and DATA.startswith(read)
    if "max_output" in arguments:
        assert len(read) == arguments["max_output"]


def test_caps_are_for_reading(tmp_path):
    with pytest.raises(ValueError):
        tuq.open(tmp_path / "w.tuq", "wb", max_output=10)
    assert not (tmp_path / "w.tuq").exists()
