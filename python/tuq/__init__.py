# SPDX-License-Identifier: MIT
"""Compression in the tuq format, with the calls and the file object that bz2 and lzma offer.

compress() and decompress() work on whole buffers, TuqCompressor and TuqDecompressor on data
that comes in pieces, and open() or TuqFile read and write compressed files. What the module
writes closes each stream with a trailer holding a checksum, by which decompress() and TuqFile
tell damaged data from good; with check=False, every method 1 to 5 writes exactly the bytes of
the tuq program's options -m1 to -m5. tuqx restores both. Reading restores every stream of a
concatenation. The coder runs without the interpreter lock, so threads compress in parallel.

Importing the module makes "tuq" (files ending in .tuq) a compression of fsspec, and so of
pandas and Dask through it; TuqWorkerPlugin brings it to the workers of a Dask cluster.
"""

from __future__ import annotations

import io
import os
import threading
from builtins import open as _open_file
from typing import IO, Any, Iterable, Optional, Union

from ._tuq import (
    ERROR_CHECKSUM,
    ERROR_COMPRESSED_LIMIT,
    ERROR_DAMAGED,
    ERROR_INVALID_ARGUMENT,
    ERROR_IO,
    ERROR_MEMORY,
    ERROR_NO_FILE,
    ERROR_NOT_COMPRESSED,
    ERROR_OUTPUT_LIMIT,
    ERROR_SAME_FILE,
    ERROR_TRUNCATED,
    LIBRARY_VERSION,
    METHOD_BEST,
    METHOD_FASTEST,
    TRAILER_SIZE,
    TuqCompressor,
    TuqDecompressor,
    TuqEOFError,
    TuqError,
    compress,
    decompress,
    header_method,
)
from ._integrations import TuqWorkerPlugin, register_with_fsspec

__all__ = [
    "TuqFile", "TuqCompressor", "TuqDecompressor", "TuqError", "TuqEOFError", "TuqWorkerPlugin",
    "open", "compress", "decompress", "header_method",
    "METHOD_FASTEST", "METHOD_BEST", "ERROR_TRUNCATED", "ERROR_IO", "ERROR_DAMAGED",
    "ERROR_MEMORY", "ERROR_OUTPUT_LIMIT", "ERROR_COMPRESSED_LIMIT", "ERROR_NOT_COMPRESSED",
    "ERROR_NO_FILE", "ERROR_SAME_FILE", "ERROR_INVALID_ARGUMENT", "ERROR_CHECKSUM",
    "TRAILER_SIZE", "LIBRARY_VERSION",
]

__version__ = LIBRARY_VERSION

# How much compressed data a reader takes from its file at a time, and the most it restores in
# one step: together the memory that a TuqFile holds beyond the library's model.
_COMPRESSED_BLOCK = 64 * 1024
_RESTORED_STEP = 64 * 1024

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _as_size(size: Any) -> int:
    """A size argument as readline() and readlines() take it: None or an integer."""
    if size is None:
        return -1
    try:
        return size.__index__()
    except AttributeError:
        raise TypeError("size must be an integer or None, not {}".format(
            type(size).__name__)) from None


def _can_seek(fp: Any) -> bool:
    seekable = getattr(fp, "seekable", None)
    return bool(seekable and seekable())


class _Restorer:
    """The restored bytes of a compressed file, handed out in order from one chunk at a time.

    position counts the bytes handed out; length is the size of all of them once the end has
    been seen. Going back means starting again from the beginning of the file, which must then
    be seekable.
    """

    def __init__(self, fp: IO[bytes], caps: dict) -> None:
        self._fp = fp
        self._caps = caps
        self._origin = fp.tell() if _can_seek(fp) else 0
        self.length = -1
        self._start()

    def _start(self) -> None:
        self._decompressor = TuqDecompressor(concatenated=True, **self._caps)
        self._chunk = b""
        self._at = 0
        self.position = 0
        self._ended = False

    def restart(self) -> None:
        self._fp.seek(self._origin)
        self._start()

    def _refill(self, want: int) -> bool:
        """Makes the current chunk hold unread bytes, up to max(want, one step) of them; answers
        False at the end of the data."""
        if self._ended:
            return False
        step = max(want, _RESTORED_STEP)
        decompressor = self._decompressor
        while not decompressor.eof:
            if decompressor.needs_input:
                block = self._fp.read(_COMPRESSED_BLOCK)
                # No more input: a stream that has not ended by then is cut short, which the
                # decompressor raises once it has handed out what it restores.
                restored = decompressor.decompress(block, step, final=not block)
            else:
                restored = decompressor.decompress(b"", step)
            if restored:
                self._chunk = restored
                self._at = 0
                return True
        self._ended = True
        self.length = self.position
        return False

    def available(self) -> int:
        return len(self._chunk) - self._at

    def take(self, size: int) -> bytes:
        """Up to size bytes of the current chunk, refilled first when it is used up."""
        if not self.available() and not self._refill(size):
            return b""
        piece = self._chunk[self._at:self._at + size]
        self._at += len(piece)
        self.position += len(piece)
        return piece

    def peek(self) -> bytes:
        if not self.available():
            self._refill(1)
        return self._chunk[self._at:]

    def _put_back(self, pieces: list[bytes]) -> None:
        """Makes the pieces of a read that fails unread again, so that an error loses no byte:
        a short read would say that the data ends there. REQUIRES: the chunk is used up, which
        it is whenever refilling fails."""
        if pieces:
            self._chunk = b"".join(pieces)
            self._at = 0
            self.position -= len(self._chunk)

    def read(self, size: int) -> bytes:
        """size bytes, fewer only at the end; all that is left for a negative size."""
        if size < 0:
            size = -1
        pieces = []
        while size:
            try:
                piece = self.take(size if size > 0 else max(_RESTORED_STEP, self.available()))
            except Exception:
                self._put_back(pieces)
                raise
            if not piece:
                break
            pieces.append(piece)
            if size > 0:
                size -= len(piece)
        return b"".join(pieces)

    def readline(self, limit: int) -> bytes:
        pieces = []
        while limit:
            try:
                if not self.available() and not self._refill(1):
                    break
            except Exception:
                self._put_back(pieces)
                raise
            end = len(self._chunk) if limit < 0 else min(len(self._chunk), self._at + limit)
            newline = self._chunk.find(b"\n", self._at, end)
            if newline >= 0:
                end = newline + 1
            piece = self._chunk[self._at:end]
            self._at = end
            self.position += len(piece)
            pieces.append(piece)
            if newline >= 0:
                break
            if limit > 0:
                limit -= len(piece)
        return b"".join(pieces)

    def skip_to(self, target: int) -> None:
        """Moves to target, or to the end when the data is shorter."""
        if target < self.position:
            self.restart()
        while self.position < target and self.take(target - self.position):
            pass

    def find_length(self) -> int:
        while self.length < 0 and self.take(max(_RESTORED_STEP, self.available())):
            pass
        return self.length


class TuqFile(io.BufferedIOBase):
    """A binary file object over a compressed file: what is written to it is compressed on the
    way out, what is read from it is restored on the way in.

    It stands for a file of that name, which it opens and closes itself, or for a file object
    that the caller opened and keeps (read from or written to at its current place). Reading and
    writing take and give bytes; open() adds text on top. Calls from several threads take turns,
    so each write lands whole and each read gets bytes that no other read gets.
    """

    def __init__(self, filename: Union[_Path, IO[bytes]], mode: str = "r", *,
                 compresslevel: Optional[int] = None, method: Optional[int] = None,
                 check: bool = True, max_model_bytes: Optional[int] = None,
                 max_output: Optional[int] = None) -> None:
        """Open a compressed file for reading (mode "r" or "rb", the default), writing ("w",
        "wb": an existing file is replaced), appending ("a", "ab": a new stream after those
        in the file) or creating ("x", "xb": the file must not exist).

        filename is a file name (str, bytes or a path object) or a binary file object.

        Writing: compresslevel 1 to 9 as in bz2 (1 to 5 pick the methods 1 to 5, 6 to 9 the
        best, 5; 9 is the default), or method=1 to 5 itself. check=True (the default) closes
        the stream with a trailer that holds a checksum, by which reading tells damaged data;
        with check=False the file holds exactly what `tuq IN OUT -mMETHOD` writes.

        Reading restores every stream in the file, one after another, checking each trailer
        (TuqError with ERROR_CHECKSUM or ERROR_DAMAGED where one does not hold); bytes after
        the last stream that begin none are ignored. For untrusted files, max_model_bytes caps
        the memory of the context model and max_output the restored bytes; passing either
        raises TuqError.
        """
        # Held by every call that moves the file on: the compressed bytes of one write must reach
        # the file before another write's, and a read must see the restorer as the last one left
        # it.
        self._lock = threading.RLock()
        self._fp: Optional[IO[bytes]] = None
        self._owns_fp = False
        self._restorer: Optional[_Restorer] = None
        self._compressor: Optional[TuqCompressor] = None
        self._written = 0

        if mode in ("", "r", "rb"):
            reading, file_mode = True, "rb"
        elif mode in ("w", "wb", "x", "xb", "a", "ab"):
            reading, file_mode = False, mode[0] + "b"
        else:
            raise ValueError("mode {!r} is none of r, rb, w, wb, a, ab, x, xb".format(mode))
        # The arguments are checked before any file is opened, the level also when reading, as
        # bz2 checks it.
        compressor = TuqCompressor(compresslevel, method=method, check=check)
        if reading:
            caps = {"max_model_bytes": max_model_bytes, "max_output": max_output}
            TuqDecompressor(**caps)
        elif max_model_bytes is not None or max_output is not None:
            raise ValueError("max_model_bytes and max_output cap reading, not writing")

        if isinstance(filename, (str, bytes, os.PathLike)):
            fp = _open_file(filename, file_mode)
            self._owns_fp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            fp = filename
        else:
            raise TypeError("filename must be a file name (str, bytes, path) or a file object, "
                            "not {}".format(type(filename).__name__))
        self._fp = fp
        try:
            if reading:
                self._restorer = _Restorer(fp, caps)
            else:
                self._compressor = compressor
        except BaseException:
            self._close_fp()
            raise

    def _close_fp(self) -> None:
        fp, owned = self._fp, self._owns_fp
        self._fp = None
        self._owns_fp = False
        self._restorer = None
        self._compressor = None
        if owned and fp is not None:
            fp.close()

    def close(self) -> None:
        """Write the end of the stream (when writing) and close the file; a second call does
        nothing. A file object given by the caller stays open."""
        with self._lock:
            if self._fp is None:
                return
            try:
                if self._compressor is not None:
                    self._fp.write(self._compressor.flush())
            finally:
                self._close_fp()

    @property
    def closed(self) -> bool:
        """Whether close() has been called."""
        return self._fp is None

    def _open_fp(self) -> IO[bytes]:
        if self._fp is None:
            raise ValueError("the file is closed")
        return self._fp

    def _reading(self) -> _Restorer:
        self._open_fp()
        if self._restorer is None:
            raise io.UnsupportedOperation("the file is open for writing, not reading")
        return self._restorer

    def _writing(self) -> TuqCompressor:
        self._open_fp()
        if self._compressor is None:
            raise io.UnsupportedOperation("the file is open for reading, not writing")
        return self._compressor

    def fileno(self) -> int:
        """The descriptor of the compressed file underneath."""
        return self._open_fp().fileno()

    def readable(self) -> bool:
        """Whether the file is open for reading."""
        self._open_fp()
        return self._restorer is not None

    def writable(self) -> bool:
        """Whether the file is open for writing."""
        self._open_fp()
        return self._compressor is not None

    def seekable(self) -> bool:
        """Whether seek() works: when reading from a compressed file that can seek."""
        return self.readable() and _can_seek(self._open_fp())

    def read(self, size: Optional[int] = -1) -> bytes:
        """Up to size restored bytes (all that are left when size is negative or None); fewer
        only at the end of the data, and b'' there."""
        with self._lock:
            restorer = self._reading()
            return restorer.read(-1 if size is None else size)

    def read1(self, size: int = -1) -> bytes:
        """Restored bytes from what is at hand, restoring more only when nothing is: at most
        size of them (a step's worth for a negative size); b'' at the end of the data."""
        with self._lock:
            restorer = self._reading()
            if size < 0:
                size = max(_RESTORED_STEP, restorer.available())
            return restorer.take(size) if size else b""

    def readinto(self, b: Any) -> int:
        """Fills b with restored bytes; answers how many, fewer only at the end of the data."""
        with self._lock:
            restorer = self._reading()
            with memoryview(b) as view, view.cast("B") as target:
                data = restorer.read(len(target))
                target[:len(data)] = data
        return len(data)

    def peek(self, n: int = 0) -> bytes:
        """Restored bytes that the next read returns, without moving on: at least one, except at
        the end of the data, and as many as are at hand, whatever n asks."""
        with self._lock:
            return self._reading().peek()

    def readline(self, size: Optional[int] = -1) -> bytes:
        """The next line with its b'\\n' (the last one may have none), cut after size bytes when
        size is 0 or more; b'' at the end of the data."""
        limit = _as_size(size)
        with self._lock:
            return self._reading().readline(limit)

    def readlines(self, hint: Optional[int] = -1) -> list[bytes]:
        """The remaining lines; when hint is above 0, only as many as it takes for their total
        length to pass hint bytes."""
        limit = _as_size(hint)
        lines = []
        total = 0
        with self._lock:
            restorer = self._reading()
            while line := restorer.readline(-1):
                lines.append(line)
                total += len(line)
                if 0 < limit < total:
                    break
        return lines

    def write(self, data: Any) -> int:
        """Compress data (bytes or any buffer) into the file; answers its length in bytes. Some
        of it stays in the coder until later writes or close()."""
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        with self._lock:
            compressor = self._writing()
            self._fp.write(compressor.compress(data))  # type: ignore[union-attr]
            self._written += length
        return length

    def writelines(self, lines: Iterable[Any]) -> None:
        """write() each item in turn, adding nothing between them."""
        for line in lines:
            self.write(line)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Move to offset in the restored data, from its start (SEEK_SET), from here (SEEK_CUR)
        or from its end (SEEK_END); answers the new position, which stays between 0 and the
        end. Reading only. Going forward restores and drops the bytes in between, going back
        restores from the start again, and SEEK_END restores everything first: seeking can
        take as long as reading."""
        with self._lock:
            restorer = self._reading()
            if not _can_seek(self._open_fp()):
                raise io.UnsupportedOperation("the compressed file underneath cannot seek")
            if whence == io.SEEK_SET:
                target = offset
            elif whence == io.SEEK_CUR:
                target = restorer.position + offset
            elif whence == io.SEEK_END:
                target = restorer.find_length() + offset
            else:
                raise ValueError("whence must be io.SEEK_SET, io.SEEK_CUR or io.SEEK_END, "
                                 "not {!r}".format(whence))
            restorer.skip_to(target)
            return restorer.position

    def tell(self) -> int:
        """The position in the restored data: bytes read so far, or written so far."""
        self._open_fp()
        if self._restorer is not None:
            return self._restorer.position
        return self._written


def open(filename: Union[_Path, IO[bytes]], mode: str = "rb",
         compresslevel: Optional[int] = None, encoding: Optional[str] = None,
         errors: Optional[str] = None, newline: Optional[str] = None, *,
         method: Optional[int] = None, check: bool = True,
         max_model_bytes: Optional[int] = None,
         max_output: Optional[int] = None) -> Union[TuqFile, io.TextIOWrapper]:
    """Open a compressed file as bytes or as text.

    mode: "rb", "wb", "ab" or "xb" (also "r", "w", "a", "x") give the TuqFile itself; "rt",
    "wt", "at" or "xt" give text through io.TextIOWrapper, with encoding, errors and newline,
    which binary modes refuse. filename is a name or a file object, as for TuqFile, and
    compresslevel (1 to 9, the default 9), method, check, max_model_bytes and max_output mean
    what they mean there.
    """
    text = "t" in mode
    if text and "b" in mode:
        raise ValueError("mode {!r} asks for both text and bytes".format(mode))
    if not text:
        for name, value in (("encoding", encoding), ("errors", errors), ("newline", newline)):
            if value is not None:
                raise ValueError("{} is for text modes, not {!r}".format(name, mode))
    binary = TuqFile(filename, mode.replace("t", ""), compresslevel=compresslevel, method=method,
                     check=check, max_model_bytes=max_model_bytes, max_output=max_output)
    if not text:
        return binary
    return io.TextIOWrapper(binary, io.text_encoding(encoding), errors, newline)


register_with_fsspec()
