"""Helpers shared by the fuzz targets."""

import atexit
import contextlib
import os
import shutil
import sys
import tempfile

import numpy as np


class Finding(AssertionError):
    """The module did something its documented behaviour rules out."""


_sink = None


@contextlib.contextmanager
def stderr_to(target):
    """Points file descriptor 2, where the native code writes, at `target` meanwhile.

    Sanitizer reports are sent to their own files by .ci/fuzz.sh, so they survive this.
    """
    sys.stderr.flush()
    saved = os.dup(2)
    os.dup2(target.fileno(), 2)
    try:
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)


@contextlib.contextmanager
def captured_stderr(out):
    """Collects what is written to file descriptor 2 meanwhile into out[0] (bytes)."""
    global _sink
    if _sink is None:
        # One file for every input, closed at exit so that no warning says it was left open.
        _sink = tempfile.TemporaryFile()
        atexit.register(_sink.close)
    _sink.seek(0)
    _sink.truncate()
    try:
        with stderr_to(_sink):
            yield
    finally:
        _sink.seek(0)
        out[0] = _sink.read()


def load_atheris():
    """Imports atheris, sharing its fuzzing engine with a preloaded copy of it.

    The ASan runtime, preloaded ahead of everything, also defines the coverage hooks
    that atheris hands its Python counters to, so with atheris loaded after it libFuzzer
    would see no coverage. .ci/fuzz.sh therefore preloads atheris's own engine module
    first; it is then registered under both names atheris may import, so that Setup and
    Fuzz talk to the one copy that is loaded.
    """
    import importlib.util

    preloaded = [
        line.split()[-1]
        for line in open("/proc/self/maps")
        if "/atheris/core_with_libfuzzer" in line and line.rstrip().endswith(".so")
    ]
    if preloaded:
        found = importlib.util.spec_from_file_location("atheris.core_with_libfuzzer", preloaded[0])
        core = importlib.util.module_from_spec(found)
        found.loader.exec_module(core)
        sys.modules["atheris.core_with_libfuzzer"] = core
        sys.modules["atheris.core_without_libfuzzer"] = core
    import atheris

    return atheris


def scratch_file(name):
    """A path for the fuzz input files, in memory when /dev/shm is there."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    folder = tempfile.mkdtemp(prefix="quavel-fuzz-", dir=base)
    atexit.register(shutil.rmtree, folder, True)
    return os.path.join(folder, name)


def expect(condition, what):
    if not condition:
        raise Finding(what)


class CtrlC:
    """A number whose conversion is cut short by Ctrl-C: KeyboardInterrupt must come out as it is."""

    def __index__(self):
        raise KeyboardInterrupt

    def __float__(self):
        raise KeyboardInterrupt

    def __repr__(self):
        return "CtrlC()"


def run_target(check, *instrumented):
    """The libFuzzer loop over check(data), with the native diagnostics sent to /dev/null
    when the sanitizer reports have files of their own, as .ci/fuzz.sh arranges (they would
    flood the fuzzer's log)."""
    atheris = load_atheris()
    for function in instrumented:
        atheris.instrument_func(function)
    quiet = bool(os.environ.get("QUAVEL_UBSAN_LOG")) and "log_path=" in os.environ.get("ASAN_OPTIONS", "")
    with open(os.devnull, "wb") as devnull:

        def one_input(data):
            if quiet:
                with stderr_to(devnull):
                    check(data)
            else:
                check(data)

        atheris.Setup(sys.argv, one_input)
        atheris.Fuzz()


def odd_layout(a, layout):
    """The values of a in a memory layout the builders must read as they would a plain
    array: 0 every other element of a larger one, 1 negative strides, 2 read-only (a itself)."""
    if layout == 0:
        padded = np.zeros(2 * a.size, dtype=a.dtype)
        padded[::2] = a
        return padded[::2]
    if layout == 1:
        return a[::-1].copy()[::-1]
    a.flags.writeable = False
    return a
