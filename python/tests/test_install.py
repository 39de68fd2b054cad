# SPDX-License-Identifier: MIT
"""`cmake --install` puts the module where the interpreter imports it from, and the installed
module loads the library of its own prefix; the module of the build tree loads the build's."""
import os
import subprocess
import sys

import pytest


def build_dir():
    path = os.environ.get("TUQ_BUILD_DIR")
    if not path:
        pytest.skip("TUQ_BUILD_DIR names no build")
    return path


PROBE = """
import sys, tuq
data = b"the installed module round-trips this line\\n" * 50
assert tuq.decompress(tuq.compress(data)) == data
maps = open("/proc/self/maps").read().split()
print(tuq._tuq.__file__)
print(next(p for p in maps if "/libtuq.so.1" in p))
"""


def run_probe(environment):
    out = subprocess.run([sys.executable, "-c", PROBE], env=environment, check=True,
                         stdout=subprocess.PIPE, text=True, cwd="/").stdout.split("\n")
    return out[0], os.path.realpath(out[1])


def install(prefix):
    for component in ("library", "python"):
        subprocess.run([os.environ.get("TUQ_CMAKE", "cmake"), "--install", build_dir(),
                        "--prefix", str(prefix), "--component", component],
                       check=True, stdout=subprocess.DEVNULL)


def clean_environment(**extra):
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "PYTHONNOUSERSITE", "PYTHONHOME")}
    environment.update(extra)
    return environment


def test_user_prefix_needs_no_path(tmp_path):
    # ~/.local is the user's own directory: the interpreter looks there by itself.
    home = tmp_path / "home"
    install(home / ".local")
    module, library = run_probe(clean_environment(HOME=str(home)))
    assert module.startswith(str(home / ".local" / "lib"))
    assert library.startswith(str(home / ".local" / "lib"))


def test_any_prefix_through_pythonpath(tmp_path):
    prefix = tmp_path / "prefix"
    install(prefix)
    packages = [root for root, dirs, _ in os.walk(prefix) if "tuq" in dirs and
                os.path.exists(os.path.join(root, "tuq", "__init__.py"))]
    assert len(packages) == 1
    module, library = run_probe(clean_environment(PYTHONPATH=packages[0]))
    assert module.startswith(packages[0])
    assert library.startswith(str(prefix))
    # Moved elsewhere, the prefix still holds together: the module finds the library beside it.
    moved = tmp_path / "moved"
    prefix.rename(moved)
    module, library = run_probe(clean_environment(PYTHONPATH=packages[0].replace(str(prefix),
                                                                                 str(moved))))
    assert library.startswith(str(moved))


def test_build_tree_module_loads_the_builds_library():
    import tuq

    maps = open("/proc/self/maps").read().split()
    library = next(p for p in maps if "/libtuq.so.1" in p)
    assert os.path.realpath(library).startswith(os.path.realpath(build_dir()))
    assert os.path.realpath(tuq._tuq.__file__).startswith(os.path.realpath(build_dir()))
