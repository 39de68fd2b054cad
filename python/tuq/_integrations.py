# SPDX-License-Identifier: MIT
"""The module in the tools of data work: "tuq" as a compression of fsspec, which pandas and Dask
read and write files through, and a Dask worker plugin that makes every worker import it."""

from __future__ import annotations

import importlib.abc
import sys
from typing import Any


def _fsspec_file(infile: Any, mode: str = "rb", **options: Any) -> Any:
    """What fsspec wraps a file in for the compression "tuq": a TuqFile over it."""
    from . import TuqFile

    return TuqFile(infile, mode.replace("b", "") or "r", **options)


def _register(compression: Any) -> None:
    """Registers "tuq" with the module fsspec.compression, unless it knows it already."""
    if "tuq" not in compression.compr:
        compression.register_compression("tuq", _fsspec_file, "tuq")


class _AfterImport(importlib.abc.MetaPathFinder):
    """Waits for fsspec.compression to be imported and registers "tuq" with it right after, so
    that importing tuq costs nothing for programs that never use fsspec (importing fsspec takes
    some 40 ms). It leaves the finding and loading to the finders behind it, and goes from the
    search path once it has done its work."""

    def find_spec(self, name: str, path: Any, target: Any = None) -> Any:
        if name != "fsspec.compression":
            return None
        sys.meta_path.remove(self)
        for finder in sys.meta_path:
            find_spec = getattr(finder, "find_spec", None)
            spec = find_spec(name, path, target) if find_spec else None
            if spec is not None:
                break
        else:
            return None
        loader = spec.loader
        exec_module = loader.exec_module

        def exec_and_register(module: Any) -> None:
            exec_module(module)
            _register(module)

        loader.exec_module = exec_and_register
        return spec


def register_with_fsspec() -> None:
    """Makes "tuq", with the file extension .tuq, a compression of fsspec: now if fsspec is
    imported, else as soon as it is. Importing tuq calls it."""
    compression = sys.modules.get("fsspec.compression")
    if compression is not None:
        _register(compression)
    elif not any(isinstance(finder, _AfterImport) for finder in sys.meta_path):
        sys.meta_path.insert(0, _AfterImport())


class TuqWorkerPlugin:
    """A Dask worker plugin that imports tuq on every worker, those that join later included, so
    that each one reads and writes .tuq files through fsspec:

        client.register_worker_plugin(tuq.TuqWorkerPlugin())

    For the workers running now, client.run(importlib.import_module, "tuq") does the same."""

    name = "tuq"

    def setup(self, worker: Any = None) -> None:
        import tuq  # noqa: F401  (importing it registers the compression)

    def teardown(self, worker: Any = None) -> None:
        pass
