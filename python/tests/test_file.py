# SPDX-License-Identifier: MIT
"""tuq.open and TuqFile: files that the tuq program writes and reads, and the file object checked
against bz2's, step by step."""
import bz2
import io
import os

import pytest

import tuq
from conftest import INPUTS, tuq_program_bytes, tuqx_program

LINES = b"".join(b"line %d of a file %s\n" % (i, b"x" * (i % 37)) for i in range(400))


@pytest.mark.parametrize("method", range(1, 6))
def test_written_files_are_the_programs(tmp_path, method):
    data = INPUTS["text_random_text"]
    path = tmp_path / "written.tuq"
    program = tuq_program_bytes(tmp_path, data, method)
    for check in (False, True):
        with tuq.open(path, "wb", method, check=check) as f:
            for at in range(0, len(data), 999):
                f.write(data[at:at + 999])
        # The program's bytes, closed by a trailer unless check=False; tuqx ignores the trailer.
        written = path.read_bytes()
        assert written == (tuq.compress(data, method) if check else program)
        assert written[:len(program)] == program
        status, _, restored = tuqx_program(tmp_path, written)
        assert status == 0 and restored == data


@pytest.mark.parametrize("method", range(1, 6))
def test_reads_files_of_the_program(tmp_path, method):
    data = INPUTS["text_random_text"]
    compressed = tuq_program_bytes(tmp_path, data, method)
    path = tmp_path / "program.tuq"
    path.write_bytes(compressed)
    with tuq.open(path) as f:
        assert f.read() == data
    with tuq.open(path) as f:
        pieces = []
        while piece := f.read(777):
            pieces.append(piece)
    assert b"".join(pieces) == data


def file_steps(module, directory):
    """The same steps through bz2.open or tuq.open, and what each shows."""
    seen = []

    def error_of(call):
        try:
            call()
        except Exception as error:
            return type(error).__name__
        return None

    path = directory / ("file." + module.__name__)
    with module.open(path, "wb") as f:
        seen.append(("write", f.write(LINES[:100]), f.write(memoryview(LINES[100:])),
                     f.write(bytearray(b""))))
        seen.append(("tell after write", f.tell()))
        seen.append(("flags", f.writable(), f.readable(), f.seekable(), f.closed))
        seen.append(("read while writing", error_of(f.read), error_of(f.readline),
                     error_of(lambda: f.seek(0))))
        seen.append(("fileno", f.fileno() == f._fp.fileno()))
    seen.append(("closed", f.closed, error_of(f.tell), error_of(lambda: f.write(b"x")),
                 error_of(f.fileno), error_of(f.read), error_of(f.readable)))
    f.close()
    seen.append(("restored", module.decompress(path.read_bytes()) == LINES))

    with module.open(path) as f:
        seen.append(("flags", f.readable(), f.writable(), f.seekable()))
        seen.append(("readline", f.readline(), f.readline(5)))
        seen.append(("read", f.read(10), len(f.peek()) > 0, f.tell()))
        room = bytearray(7)
        seen.append(("readinto", f.readinto(room), bytes(room)))
        seen.append(("read1", len(f.read1(100)) > 0, len(f.read1()) > 0))
        seen.append(("seek forward", f.seek(5000), f.read(20), f.tell()))
        seen.append(("seek back", f.seek(3), f.read(20)))
        seen.append(("seek from here", f.seek(10, io.SEEK_CUR), f.tell()))
        seen.append(("seek from the end", f.seek(-15, io.SEEK_END), f.read()))
        seen.append(("at the end", f.read(), f.readline(), f.read(5), f.tell()))
        seen.append(("seek past the end", f.seek(len(LINES) + 50), f.read()))
        seen.append(("bad whence", error_of(lambda: f.seek(0, 3))))
        f.seek(0)
        seen.append(("iteration", list(f) == LINES.splitlines(keepends=True)))
        f.seek(0)
        seen.append(("readlines", f.readlines(100)))
        seen.append(("write while reading", error_of(lambda: f.write(b"x"))))
        seen.append(("readline of text", error_of(lambda: f.readline("5"))))
    seen.append(("closed", error_of(f.read), error_of(lambda: f.seek(0)), error_of(f.peek)))

    text = "ünïcode line\nsecond line\r\nthird\n"
    text_path = directory / ("text." + module.__name__)
    with module.open(text_path, "wt", encoding="utf-8", newline="\r\n") as f:
        seen.append(("text write", f.write(text)))
    seen.append(("text bytes", module.decompress(text_path.read_bytes())))
    with module.open(text_path, "rt", encoding="utf-8", newline="") as f:
        seen.append(("text read", f.read()))
    with module.open(text_path, "rt", encoding="utf-8") as f:
        seen.append(("text lines", f.readlines()))
    seen.append(("r is binary", error_of(lambda: module.open(text_path, "r", encoding="latin-1"))))

    for mode in ("rw", "wbt", "rbt", "z", "rtb"):
        seen.append(("mode " + mode, error_of(lambda: module.open(path, mode))))
    seen.append(("encoding in binary mode", error_of(lambda: module.open(path, "rb", encoding="utf-8")),
                 error_of(lambda: module.open(path, "rb", errors="strict")),
                 error_of(lambda: module.open(path, "rb", newline="\n"))))
    seen.append(("no file", error_of(lambda: module.open(1.5)),
                 error_of(lambda: module.open(directory / "missing"))))
    seen.append(("x on an existing file", error_of(lambda: module.open(path, "x"))))
    seen.append(("levels when reading", error_of(lambda: module.open(path, "rb", compresslevel=42)),
                 error_of(lambda: module.open(path, "rb", compresslevel=0))))
    new_path = directory / ("new." + module.__name__)
    with module.open(new_path, "xb") as f:
        f.write(b"made exclusively")
    seen.append(("x", module.decompress(new_path.read_bytes())))

    # A file object stays open; one that cannot seek makes the file unseekable.
    buffer = io.BytesIO()
    with module.open(buffer, "wb") as f:
        f.write(LINES)
    seen.append(("file object open", buffer.closed))
    buffer.seek(0)

    class Unseekable(io.RawIOBase):
        def readinto(self, b):
            return buffer.readinto(b)

        def readable(self):
            return True

    with module.open(Unseekable()) as f:
        seen.append(("unseekable", f.seekable(), error_of(lambda: f.seek(0)), f.read() == LINES))
    return seen


def test_file_behaves_as_bz2s(tmp_path):
    ours = tmp_path / "tuq"
    theirs = tmp_path / "bz2"
    ours.mkdir()
    theirs.mkdir()
    for mine, bz2s in zip(file_steps(tuq, ours), file_steps(bz2, theirs), strict=True):
        assert mine == bz2s


def test_append_adds_a_stream(tmp_path):
    # "a" writes a new stream after those in the file, and reading restores them all; tuqx, which
    # restores one stream, restores the first.
    path = tmp_path / "log.tuq"
    with tuq.open(path, "wt", encoding="utf-8") as f:
        f.write("first line\n")
    with tuq.open(path, "ab", method=1, check=False) as f:
        f.write(b"second line\n")
    with tuq.open(path, "at", compresslevel=3, encoding="utf-8") as f:
        f.write("third line\n")
    with tuq.open(path, "rt", encoding="utf-8") as f:
        assert f.read() == "first line\nsecond line\nthird line\n"
    status, _, restored = tuqx_program(tmp_path, path.read_bytes())
    assert status == 0 and restored == b"first line\n"


def test_cut_file(tmp_path):
    data = INPUTS["text"]
    path = tmp_path / "cut.tuq"
    path.write_bytes(tuq.compress(data, check=False)[:-100])
    # The restored prefix comes first, then the error, which is an EOFError as bz2's is.
    restored = bytearray()
    with tuq.open(path) as f:
        with pytest.raises(EOFError) as caught:
            while piece := f.read(1000):
                restored += piece
    assert isinstance(caught.value, tuq.TuqEOFError)
    assert caught.value.code == tuq.ERROR_TRUNCATED
    assert len(restored) > len(data) // 2 and data.startswith(restored)
    # An empty file is no compressed file, as tuqx says.
    path.write_bytes(b"")
    with tuq.open(path) as f:
        with pytest.raises(tuq.TuqError) as caught:
            f.read()
    assert caught.value.code == tuq.ERROR_NOT_COMPRESSED


def test_damaged_file(tmp_path):
    from test_oneshot import damaged_file

    path = tmp_path / "damaged.tuq"
    path.write_bytes(damaged_file())
    with tuq.open(path) as f:
        with pytest.raises(tuq.TuqError) as caught:
            f.read()
    assert caught.value.code == tuq.ERROR_DAMAGED


def test_names_of_every_kind(tmp_path):
    data = b"named in three ways\n"
    for name in (str(tmp_path / "s.tuq"), os.fsencode(tmp_path / "b.tuq"), tmp_path / "p.tuq"):
        with tuq.open(name, "w") as f:
            f.write(data)
        with tuq.TuqFile(name) as f:
            assert f.read() == data


def test_method_of_a_file(tmp_path):
    path = tmp_path / "m.tuq"
    with tuq.TuqFile(path, "w", method=2) as f:
        f.write(b"abracadabra")
    assert path.read_bytes() == tuq.compress(b"abracadabra", 2)
    with tuq.TuqFile(path, "w", method=2, check=False) as f:
        f.write(b"abracadabra")
    assert path.read_bytes() == tuq.compress(b"abracadabra", 2, check=False)
