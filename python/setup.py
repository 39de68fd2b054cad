# SPDX-License-Identifier: MIT
# Builds the package tuq with its extension tuq._tuq for the stable ABI of Python 3.11 and later:
# from the library's own sources in ../core, so that the wheel needs no libtuq of its own (the
# default; building needs g++ and xxhash.h), or against the installed libtuq found by pkg-config
# when TUQ_LIBRARY=system.
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORE = os.path.join(ROOT, "core")
INCLUDE = os.path.join(ROOT, "include")
SYSTEM_LIBRARY = os.environ.get("TUQ_LIBRARY", "sources") == "system"
PLATFORM = "windows" if sys.platform == "win32" else "posix"


def core_sources():
    """The library's sources, read from the list in core/CMakeLists.txt, which names them once."""
    with open(os.path.join(CORE, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"set\(TUQ_SOURCES\s+([^)]*)\)", f.read())
    if not found:
        sys.exit("no TUQ_SOURCES in core/CMakeLists.txt")
    return [name.replace("${TUQ_PLATFORM}", PLATFORM) for name in found.group(1).split()]


# As the CMake build compiles them in a Release build, with every symbol hidden: the extension
# exports its init function alone.
# Optimised together at the link, as the CMake build does with GCC: the model's operations are
# called across translation units once or more per coded interval.
CXX_FLAGS = ["-std=c++20", "-O3", "-g0", "-fvisibility=hidden", "-fvisibility-inlines-hidden",
             "-DNDEBUG", "-Wall", "-Wextra", "-flto=auto"]


def pkg_config(*args):
    try:
        return subprocess.run(["pkg-config", *args, "tuq"], check=True, text=True,
                              stdout=subprocess.PIPE).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        sys.exit("TUQ_LIBRARY=system: pkg-config finds no tuq (Debian's libtuq-dev has it)")


def version():
    """The library's version, which is the package's."""
    if SYSTEM_LIBRARY:
        return pkg_config("--modversion")
    header = os.path.join(INCLUDE, "tuq", "tuq.h")
    if not os.path.exists(header):
        sys.exit("the library's sources are not beside {}: build from the tuq source tree, or "
                 "set TUQ_LIBRARY=system to use the installed libtuq".format(HERE))
    with open(header, encoding="utf-8") as f:
        text = f.read()
    parts = []
    for part in ("MAJOR", "MINOR", "RELEASE"):
        found = re.search(r"#define TUQ_VERSION_{} +([0-9]+)".format(part), text)
        if not found:
            sys.exit("no TUQ_VERSION_{} in {}".format(part, header))
        parts.append(found.group(1))
    return ".".join(parts)


class BuildWithLibrary(build_ext):
    """Compiles the library's C++ sources with flags of their own (the module is C), in parallel,
    and links their objects into the extension."""

    def build_extension(self, ext):
        if not SYSTEM_LIBRARY:
            sources = [os.path.join(CORE, name) for name in core_sources()]
            headers = [os.path.join(CORE, name) for name in os.listdir(CORE)
                       if name.endswith(".h")] + [os.path.join(INCLUDE, "tuq", "tuq.h")]

            def compile_one(source):
                # XXH64, the trailers' checksum, compiled in from xxhash.h (libxxhash-dev), so
                # that the wheel needs no libxxhash where it is installed.
                return self.compiler.compile([source], output_dir=self.build_temp,
                                             include_dirs=[CORE, INCLUDE], depends=headers,
                                             macros=[("TUQ_XXHASH_INLINE", None)],
                                             extra_postargs=CXX_FLAGS)

            jobs = min(8, os.cpu_count() or 1)
            with ThreadPoolExecutor(jobs) as pool:
                ext.extra_objects = [obj for objs in pool.map(compile_one, sources) for obj in objs]
            ext.extra_link_args = ["-O3", "-flto=auto"]
            if sys.platform.startswith("linux"):
                # Only the init function is exported, not the library's copies of templates.
                script = os.path.join(self.build_temp, "exports.map")
                os.makedirs(self.build_temp, exist_ok=True)
                with open(script, "w", encoding="utf-8") as f:
                    f.write("{ global: PyInit__tuq; local: *; };\n")
                ext.extra_link_args.append("-Wl,--version-script=" + script)
        super().build_extension(ext)


if SYSTEM_LIBRARY:
    include_dirs = [flag[2:] for flag in shlex.split(pkg_config("--cflags-only-I"))]
    library_dirs = [flag[2:] for flag in shlex.split(pkg_config("--libs-only-L"))]
    extension = Extension("tuq._tuq", ["tuq_module.c"], include_dirs=include_dirs,
                          library_dirs=library_dirs, runtime_library_dirs=library_dirs,
                          libraries=["tuq"], py_limited_api=True)
else:
    extension = Extension("tuq._tuq", ["tuq_module.c"], include_dirs=[INCLUDE], language="c++",
                          py_limited_api=True)

setup(
    version=version(),
    packages=["tuq"],
    package_data={"tuq": ["py.typed", "_tuq.pyi"]},
    include_package_data=False,
    ext_modules=[extension],
    cmdclass={"build_ext": BuildWithLibrary},
    options={"bdist_wheel": {"py_limited_api": "cp311"}},
)
