# SPDX-License-Identifier: MIT
# Types of the extension tuq._tuq, over the C interface of libtuq.
from typing import Any, Optional

METHOD_FASTEST: int
METHOD_BEST: int
ERROR_TRUNCATED: int
ERROR_IO: int
ERROR_DAMAGED: int
ERROR_MEMORY: int
ERROR_OUTPUT_LIMIT: int
ERROR_COMPRESSED_LIMIT: int
ERROR_NOT_COMPRESSED: int
ERROR_NO_FILE: int
ERROR_SAME_FILE: int
ERROR_INVALID_ARGUMENT: int
ERROR_CHECKSUM: int
TRAILER_SIZE: int
LIBRARY_VERSION: str

class TuqError(Exception):
    code: Optional[int]

class TuqEOFError(TuqError, EOFError): ...

class TuqCompressor:
    def __init__(self, compresslevel: Optional[int] = ..., *, method: Optional[int] = ...,
                 check: bool = ...) -> None: ...
    def compress(self, data: Any, /) -> bytes: ...
    def flush(self) -> bytes: ...

class TuqDecompressor:
    def __init__(self, *, max_model_bytes: Optional[int] = ..., max_output: Optional[int] = ...,
                 concatenated: bool = ..., check: bool = ...) -> None: ...
    def decompress(self, data: Any, max_length: int = ..., *, final: bool = ...) -> bytes: ...
    @property
    def eof(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...
    @property
    def needs_input(self) -> bool: ...
    @property
    def method(self) -> int: ...

def compress(data: Any, compresslevel: Optional[int] = ..., *, method: Optional[int] = ...,
             check: bool = ...) -> bytes: ...
def decompress(data: Any, max_length: int = ..., *, max_model_bytes: Optional[int] = ...,
               max_output: Optional[int] = ...) -> bytes: ...
def header_method(data: Any, /) -> int: ...
