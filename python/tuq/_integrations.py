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


class _RegisteringLoader(importlib.abc.Loader):
    """Runs fsspec.compression through the loader that found it, then registers "tuq" with it.
    The module keeps that loader as its own."""

    def __init__(self, loader: Any) -> None:
        self._loader = loader

    def create_module(self, spec: Any) -> Any:
        create = getattr(self._loader, "create_module", None)
        return create(spec) if create else None

    def exec_module(self, module: Any) -> None:
        module.__loader__ = module.__spec__.loader = self._loader
        self._loader.exec_module(module)
        _register(module)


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
        if spec.loader is not None and hasattr(spec.loader, "exec_module"):
            spec.loader = _RegisteringLoader(spec.loader)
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
