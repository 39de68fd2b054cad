# SPDX-License-Identifier: MIT
"""Data and helpers that the module's tests share: inputs that make the model escape, halve its
counts and age, and the tuq and tuqx programs of the build (TUQ_PATH and TUQX_PATH, which CTest
sets; the tests that need them are skipped without them)."""
import os
import random
import subprocess

import pytest


def _text(size, seed):
    rng = random.Random(seed)
    words = [b"the", b"model", b"escapes", b"context", b"of", b"and", b"a", b"count", b"halves",
             b"ages", b"coder", b"interval", b"tree", b"symbol", b"byte"]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def _random(size, seed):
    return random.Random(seed).randbytes(size)


# Each input shows one behaviour of the model that the coded bytes depend on.
INPUTS = {
    "empty": b"",
    "one_byte": b"a",
    "abracadabra": b"abracadabra",  # new symbols escape down to order -1
    "run_700": b"a" * 700,  # counts reach 255 and are halved
    "all_bytes_twice": bytes(range(256)) * 2,  # ages after the 255th and 510th byte
    "exactly_255": _random(255, 5),  # the first ratio check comes just before the end
    "text": _text(40000, 1),  # escapes with exclusion, halving at the total limit
    "random": _random(12000, 2),  # ages every 256 symbols
    "text_random_text": _text(9000, 3) + _random(3000, 4) + _text(9000, 3),  # ages, then recovers
}


@pytest.fixture(params=sorted(INPUTS), scope="session")
def named_input(request):
    return request.param, INPUTS[request.param]


def program(name):
    path = os.environ.get(name)
    if not path or not os.access(path, os.X_OK):
        pytest.skip("{} names no program of this build".format(name))
    return path


def tuq_program_bytes(tmp_path, data, method):
    """The file that `tuq IN OUT -mMETHOD` writes for data."""
    source = tmp_path / "in"
    target = tmp_path / "out.tuq"
    source.write_bytes(data)
    subprocess.run([program("TUQ_PATH"), str(source), str(target), "-m{}".format(method)],
                   check=True, stdout=subprocess.DEVNULL)
    return target.read_bytes()


def tuqx_program(tmp_path, compressed):
    """What `tuqx IN OUT` restores from compressed: (exit status, standard output, bytes)."""
    source = tmp_path / "in.tuq"
    target = tmp_path / "restored"
    source.write_bytes(compressed)
    run = subprocess.run([program("TUQX_PATH"), str(source), str(target)],
                         stdout=subprocess.PIPE)
    restored = target.read_bytes() if target.exists() else b""
    return run.returncode, run.stdout, restored


def need_module(name, package):
    """Skips the test, with the reason, when a module that it needs is missing; under CI (where
    the set-up installs every package the tests need) a missing module fails it instead."""
    import importlib.util

    if importlib.util.find_spec(name) is not None:
        return
    message = "the module {} is missing (Debian's {})".format(name, package)
    if os.environ.get("CI"):
        pytest.fail(message)
    pytest.skip(message)
