# SPDX-License-Identifier: MIT
"""The package as pip users get it: a wheel built from a copy of the source tree installs into a
fresh virtual environment and passes the suite there, pip builds and installs the source tree
itself, the one wheel (stable ABI) serves every Python from 3.11 on, and pip uninstall removes
it all."""
import glob
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

from conftest import need_module

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TESTS = os.path.join(SOURCE, "python", "tests")

PROBE = """
import importlib.metadata, sys, tuq
data = b"the installed module round-trips this line\\n" * 50
assert tuq.decompress(tuq.compress(data, 3)) == data
assert importlib.metadata.version("tuq") == tuq.LIBRARY_VERSION, importlib.metadata.version("tuq")
print(tuq._tuq.__file__)
"""


def environment(**extra):
    """The caller's environment without what would let the build tree's module be imported."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "PYTHONHOME", "PYTHONNOUSERSITE", "PIP_USER")}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
    env.update(extra)
    return env


def run(*command, **options):
    options.setdefault("env", environment())
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **options)
    assert done.returncode == 0, "{} failed:\n{}".format(" ".join(map(str, command)),
                                                          done.stdout[-4000:])
    return done.stdout


def probe(python, **options):
    return run(python, "-c", PROBE, cwd="/", **options).strip().splitlines()[-1]


def make_venv(python, where, system_site=False):
    run(python, "-m", "venv", *(["--system-site-packages"] if system_site else []), str(where))
    return str(where / "bin" / "python")


@pytest.fixture(scope="module")
def source_copy(tmp_path_factory):
    """What a clean clone holds of the package and the library, without build products."""
    copy = tmp_path_factory.mktemp("source")
    ignore = shutil.ignore_patterns("build", "dist", "*.egg-info", "__pycache__")
    for part in ("core", "include", "python", "LICENSE"):
        source = os.path.join(SOURCE, part)
        if os.path.isdir(source):
            shutil.copytree(source, copy / part, ignore=ignore)
        else:
            shutil.copy(source, copy / part)
    return copy


@pytest.fixture(scope="module")
def wheel(source_copy):
    need_module("build", "python3-build")
    need_module("wheel", "python3-wheel")
    dist = source_copy / "dist"
    run(sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir", str(dist),
        str(source_copy / "python"))
    wheels = glob.glob(str(dist / "*.whl"))
    assert len(wheels) == 1, wheels
    # One build for every CPython from 3.11 on.
    assert "-cp311-abi3-" in os.path.basename(wheels[0]), wheels[0]
    # It stands alone: the library is inside the extension, which needs no libtuq or libxxhash.
    with zipfile.ZipFile(wheels[0]) as archive:
        archive.extract("tuq/_tuq.abi3.so", dist)
    needed = run("readelf", "--dynamic", str(dist / "tuq" / "_tuq.abi3.so"))
    assert "libtuq" not in needed and "libxxhash" not in needed, needed
    return wheels[0]


def test_wheel_in_a_venv_passes_the_suite(tmp_path, wheel):
    need_module("venv", "python3-venv")
    # The system's packages (pytest, fsspec, pandas) stay visible; tuq comes from the venv.
    python = make_venv(sys.executable, tmp_path / "venv", system_site=True)
    run(python, "-m", "pip", "install", "--no-deps", wheel)
    module = probe(python)
    assert module.startswith(str(tmp_path / "venv")), module
    suite = run(python, "-m", "pytest", "-q", "-p", "no:cacheprovider", TESTS,
                "--ignore", os.path.join(TESTS, "test_install.py"),
                "--ignore", os.path.join(TESTS, "test_wheel.py"),
                "--ignore", os.path.join(TESTS, "test_dask.py"), cwd=str(tmp_path))
    assert " passed" in suite and "failed" not in suite and "error" not in suite, suite

    run(python, "-m", "pip", "uninstall", "--yes", "tuq")
    left = glob.glob(str(tmp_path / "venv" / "lib" / "python*" / "site-packages" / "tuq*"))
    assert left == []
    gone = subprocess.run([python, "-c", "import tuq"], cwd="/", env=environment(),
                          stderr=subprocess.PIPE, text=True)
    assert gone.returncode != 0 and "ModuleNotFoundError" in gone.stderr


def test_pip_installs_the_source_tree(tmp_path, source_copy):
    need_module("venv", "python3-venv")
    need_module("wheel", "python3-wheel")
    python = make_venv(sys.executable, tmp_path / "venv", system_site=True)
    run(python, "-m", "pip", "install", "--no-build-isolation", str(source_copy / "python"))
    assert probe(python).startswith(str(tmp_path / "venv"))
    listed = run(python, "-m", "pip", "list")
    assert any(line.split()[:1] == ["tuq"] for line in listed.splitlines()), listed


def other_pythons():
    """The pyenv interpreters of this machine from 3.11 on, newest of each minor version."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = {}
    for python in sorted(glob.glob(os.path.join(root, "versions", "3.*", "bin", "python3"))):
        version = os.path.basename(os.path.dirname(os.path.dirname(python))).split(".")
        if len(version) >= 2 and version[1].isdigit() and int(version[1]) >= 11:
            found[int(version[1])] = python
    return [found[minor] for minor in sorted(found)]


def test_one_wheel_for_every_python(tmp_path, wheel):
    pythons = other_pythons()
    if not pythons:
        pytest.skip("no pyenv interpreters of Python 3.11 or later on this machine")
    for index, python in enumerate(pythons):
        venv_python = make_venv(python, tmp_path / "venv{}".format(index))
        run(venv_python, "-m", "pip", "install", "--no-deps", wheel)
        assert probe(venv_python).startswith(str(tmp_path / "venv{}".format(index)))


def test_wheel_into_the_system_pythons_user_site(tmp_path, wheel):
    # The system's Python is managed by Debian, so pip installs for the user alone; HOME in the
    # test's directory keeps the real one untouched.
    home = tmp_path / "home"
    home.mkdir()
    env = environment(HOME=str(home))
    run("/usr/bin/python3", "-m", "pip", "install", "--user", "--break-system-packages",
        "--no-deps", wheel, env=env)
    assert probe("/usr/bin/python3", env=env).startswith(str(home / ".local"))
    run("/usr/bin/python3", "-m", "pip", "uninstall", "--yes", "--break-system-packages", "tuq",
        env=env)
    assert glob.glob(str(home / ".local" / "lib" / "python*" / "site-packages" / "tuq*")) == []
