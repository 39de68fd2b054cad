# SPDX-License-Identifier: MIT
"""Compression in the tuq format, in the manner of the modules bz2 and lzma.

This module provides a class for reading and writing compressed files,
classes for incremental (de)compression, and functions for one-shot
(de)compression. Every method 1 to 5 writes exactly the bytes of the tuq
program's options -m1 to -m5, and tuqx restores what it writes. The work runs
without the global interpreter lock, so threads compress in parallel.

A tuq file holds one compressed stream, which names its method in its first
byte and ends with a coded end symbol; there is no signature, so what follows
the stream in a file or buffer is never read as another stream.
"""

# TuqFile and its reader follow the standard library's BZ2File and _compression.DecompressReader
# in their structure and their texts, so that they behave as those do, case for case.

from __future__ import annotations

import io
import os
import sys
from builtins import open as _builtin_open
from typing import IO, Any, Iterable, Optional, Union

from ._tuq import (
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
    TuqCompressor,
    TuqDecompressor,
    TuqEOFError,
    TuqError,
    compress,
    decompress,
    header_method,
)

__all__ = [
    "TuqFile", "TuqCompressor", "TuqDecompressor", "TuqError", "TuqEOFError",
    "open", "compress", "decompress", "header_method",
    "METHOD_FASTEST", "METHOD_BEST", "ERROR_TRUNCATED", "ERROR_IO", "ERROR_DAMAGED",
    "ERROR_MEMORY", "ERROR_OUTPUT_LIMIT", "ERROR_COMPRESSED_LIMIT", "ERROR_NOT_COMPRESSED",
    "ERROR_NO_FILE", "ERROR_SAME_FILE", "ERROR_INVALID_ARGUMENT", "LIBRARY_VERSION",
]

__version__ = LIBRARY_VERSION

# Compressed bytes read from the underlying file at a time.
_BUFFER_SIZE = io.DEFAULT_BUFFER_SIZE

_MODE_CLOSED = 0
_MODE_READ = 1
_MODE_WRITE = 3

_PathType = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _size_argument(size: Any) -> int:
    """The size argument of readline() and readlines(): None for -1, else any integer."""
    if size is None:
        return -1
    if isinstance(size, int):
        return size
    if not hasattr(size, "__index__"):
        raise TypeError("Integer argument expected")
    return size.__index__()


class _DecompressReader(io.RawIOBase):
    """The restored bytes of the one stream in a file object, as a raw reader."""

    def __init__(self, fp: IO[bytes]) -> None:
        self._fp = fp
        self._start = fp.tell() if fp.seekable() else 0
        self._eof = False
        self._pos = 0  # offset in the restored data
        self._size = -1  # the restored size once known, for SEEK_END
        self._decompressor = TuqDecompressor()

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return self._fp.seekable()

    def close(self) -> None:
        self._decompressor = None  # type: ignore[assignment]
        super().close()

    def readinto(self, b: Any) -> int:
        with memoryview(b) as view, view.cast("B") as byte_view:
            data = self.read(len(byte_view))
            byte_view[: len(data)] = data
        return len(data)

    def read(self, size: int = -1) -> bytes:
        if size < 0:
            return self.readall()
        if not size or self._eof:
            return b""
        data = b""
        # A call of the decompressor may give nothing yet: then read on.
        while not self._decompressor.eof:
            if self._decompressor.needs_input:
                block = self._fp.read(_BUFFER_SIZE)
                # At the end of the file the stream must end too: where it does not, the
                # decompressor raises TuqEOFError once it has given all that it restores.
                data = self._decompressor.decompress(block, size, final=not block)
            else:
                data = self._decompressor.decompress(b"", size)
            if data:
                break
        if not data:
            self._eof = True
            self._size = self._pos
            return b""
        self._pos += len(data)
        return data

    def readall(self) -> bytes:
        chunks = []
        while data := self.read(sys.maxsize):
            chunks.append(data)
        return b"".join(chunks)

    def _rewind(self) -> None:
        self._fp.seek(self._start)
        self._eof = False
        self._pos = 0
        self._decompressor = TuqDecompressor()

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            if self._size < 0:
                while self.read(io.DEFAULT_BUFFER_SIZE):
                    pass
            offset = self._size + offset
        else:
            raise ValueError("Invalid value for whence: {}".format(whence))
        # Backwards means from the start again; then read and drop up to the place.
        if offset < self._pos:
            self._rewind()
        else:
            offset -= self._pos
        while offset > 0:
            data = self.read(min(io.DEFAULT_BUFFER_SIZE, offset))
            if not data:
                break
            offset -= len(data)
        return self._pos

    def tell(self) -> int:
        return self._pos


class TuqFile(io.BufferedIOBase):
    """A file object providing transparent tuq (de)compression.

    A TuqFile can act as a wrapper for an existing file object, or refer
    directly to a named file on disk.

    Note that TuqFile provides a *binary* file interface - data read is
    returned as bytes, and data to be written should be given as bytes.
    """

    def __init__(self, filename: Union[_PathType, IO[bytes]], mode: str = "r", *,
                 method: int = METHOD_BEST) -> None:
        """Open a tuq-compressed file.

        If filename is a str, bytes, or PathLike object, it gives the name of
        the file to be opened. Otherwise, it should be a file object, which
        will be used to read or write the compressed data.

        mode can be 'r' for reading (default), 'w' for (over)writing, or 'x'
        for creating exclusively. These can equivalently be given as 'rb',
        'wb' and 'xb'. There is no 'a': a tuq file holds one stream, and tuqx
        would never read one appended to it.

        If mode is 'w' or 'x', method can be a number between 1 and 5, as the
        tuq program's options -m1 to -m5: 5 (default) compresses best.

        Reading ends with the end of the stream; what follows it in the file
        is not read as data.
        """
        self._fp: Optional[IO[bytes]] = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        self._buffer: Optional[io.BufferedReader] = None
        self._compressor: Optional[TuqCompressor] = None
        self._pos = 0

        if not isinstance(method, int) or not METHOD_FASTEST <= method <= METHOD_BEST:
            raise ValueError("method must be between {} and {}".format(METHOD_FASTEST,
                                                                       METHOD_BEST))
        if mode in ("", "r", "rb"):
            mode = "rb"
            mode_code = _MODE_READ
        elif mode in ("w", "wb", "x", "xb"):
            mode = mode[0] + "b"
            mode_code = _MODE_WRITE
            self._compressor = TuqCompressor(method)
        else:
            raise ValueError("Invalid mode: {!r}".format(mode))

        if isinstance(filename, (str, bytes, os.PathLike)):
            self._fp = _builtin_open(filename, mode)
            self._closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            self._fp = filename  # type: ignore[assignment]
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")
        self._mode = mode_code

        if self._mode == _MODE_READ:
            self._buffer = io.BufferedReader(_DecompressReader(self._fp))  # type: ignore[arg-type]

    def close(self) -> None:
        """Flush and close the file.

        May be called more than once without error. Once the file is closed,
        any other operation on it will raise a ValueError.
        """
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()  # type: ignore[union-attr]
            elif self._mode == _MODE_WRITE:
                self._fp.write(self._compressor.flush())  # type: ignore[union-attr]
                self._compressor = None
        finally:
            try:
                if self._closefp:
                    self._fp.close()  # type: ignore[union-attr]
            finally:
                self._fp = None
                self._closefp = False
                self._mode = _MODE_CLOSED
                self._buffer = None

    @property
    def closed(self) -> bool:
        """True if this file is closed."""
        return self._mode == _MODE_CLOSED

    def _check_not_closed(self) -> None:
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_can_read(self) -> None:
        if not self.readable():
            raise io.UnsupportedOperation("File not open for reading")

    def _check_can_write(self) -> None:
        if not self.writable():
            raise io.UnsupportedOperation("File not open for writing")

    def _check_can_seek(self) -> None:
        if not self.readable():
            raise io.UnsupportedOperation("Seeking is only supported on files open for reading")
        if not self.seekable():
            raise io.UnsupportedOperation("The underlying file object does not support seeking")

    def fileno(self) -> int:
        """Return the file descriptor for the underlying file."""
        self._check_not_closed()
        return self._fp.fileno()  # type: ignore[union-attr]

    def seekable(self) -> bool:
        """Return whether the file supports seeking."""
        return self.readable() and self._buffer.seekable()  # type: ignore[union-attr]

    def readable(self) -> bool:
        """Return whether the file was opened for reading."""
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self) -> bool:
        """Return whether the file was opened for writing."""
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def peek(self, n: int = 0) -> bytes:
        """Return buffered data without advancing the file position.

        Always returns at least one byte of data, unless at EOF.
        The exact number of bytes returned is unspecified.
        """
        self._check_can_read()
        return self._buffer.peek(n)  # type: ignore[union-attr]

    def read(self, size: Optional[int] = -1) -> bytes:
        """Read up to size uncompressed bytes from the file.

        If size is negative or omitted, read until EOF is reached.
        Returns b'' if the file is already at EOF.
        """
        self._check_can_read()
        return self._buffer.read(size)  # type: ignore[union-attr]

    def read1(self, size: int = -1) -> bytes:
        """Read up to size uncompressed bytes, while trying to avoid making
        multiple reads from the underlying stream. Reads up to a buffer's
        worth of data if size is negative.

        Returns b'' if the file is at EOF.
        """
        self._check_can_read()
        if size < 0:
            size = io.DEFAULT_BUFFER_SIZE
        return self._buffer.read1(size)  # type: ignore[union-attr]

    def readinto(self, b: Any) -> int:
        """Read bytes into b.

        Returns the number of bytes read (0 for EOF).
        """
        self._check_can_read()
        return self._buffer.readinto(b)  # type: ignore[union-attr]

    def readline(self, size: Optional[int] = -1) -> bytes:
        """Read a line of uncompressed bytes from the file.

        The terminating newline (if present) is retained. If size is
        non-negative, no more than size bytes will be read (in which case the
        line may be incomplete). Returns b'' if already at EOF.
        """
        size = _size_argument(size)
        self._check_can_read()
        return self._buffer.readline(size)  # type: ignore[union-attr]

    def readlines(self, size: Optional[int] = -1) -> list[bytes]:
        """Read a list of lines of uncompressed bytes from the file.

        size can be specified to control the number of lines read: no further
        lines will be read once the total size of the lines read so far equals
        or exceeds size.
        """
        size = _size_argument(size)
        self._check_can_read()
        return self._buffer.readlines(size)  # type: ignore[union-attr]

    def write(self, data: Any) -> int:
        """Write a byte string to the file.

        Returns the number of uncompressed bytes written, which is always the
        length of data in bytes. Note that due to buffering, the file on disk
        may not reflect the data written until close() is called.
        """
        self._check_can_write()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            # any object of the buffer protocol
            data = memoryview(data)
            length = data.nbytes
        compressed = self._compressor.compress(data)  # type: ignore[union-attr]
        self._fp.write(compressed)  # type: ignore[union-attr]
        self._pos += length
        return length

    def writelines(self, seq: Iterable[Any]) -> None:
        """Write a sequence of byte strings to the file.

        Line separators are not added between the written byte strings.
        """
        for line in seq:
            self.write(line)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Change the file position.

        The new position is specified by offset, relative to the position
        indicated by whence. Values for whence are:

            0: start of stream (default); offset must not be negative
            1: current stream position
            2: end of stream; offset must not be positive

        Returns the new file position.

        Note that seeking is emulated, so depending on the parameters, this
        operation may be extremely slow: going back restores the data from its
        start again.
        """
        self._check_can_seek()
        return self._buffer.seek(offset, whence)  # type: ignore[union-attr]

    def tell(self) -> int:
        """Return the current file position."""
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()  # type: ignore[union-attr]
        return self._pos


def open(filename: Union[_PathType, IO[bytes]], mode: str = "rb", method: int = METHOD_BEST,
         encoding: Optional[str] = None, errors: Optional[str] = None,
         newline: Optional[str] = None) -> Union[TuqFile, io.TextIOWrapper]:
    """Open a tuq-compressed file in binary or text mode.

    The filename argument can be an actual filename (a str, bytes, or
    PathLike object), or an existing file object to read from or write to.

    The mode argument can be "r", "rb", "w", "wb", "x" or "xb" for binary
    mode, or "rt", "wt" or "xt" for text mode. The default mode is "rb", and
    the default method is 5.

    For binary mode, this function is equivalent to the TuqFile constructor:
    TuqFile(filename, mode, method=method). In this case, the encoding,
    errors and newline arguments must not be provided.

    For text mode, a TuqFile object is created, and wrapped in an
    io.TextIOWrapper instance with the specified encoding, error handling
    behavior, and line ending(s).
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError("Invalid mode: {!r}".format(mode))
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")

    binary_file = TuqFile(filename, mode.replace("t", ""), method=method)
    if "t" in mode:
        encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary_file, encoding, errors, newline)
    return binary_file
