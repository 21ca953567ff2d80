"""The package's libraries, found, loaded and declared in one place: Quendral
(the one inside the package, or the file QUENDRAL_LIBRARY names), loaded at
import; QuendralSweep, loaded at the first sweep; QuendralStream, loaded at
the first quendral.Stream.

cffi in its ABI mode, no compiler involved: it calls with less overhead than
ctypes (about 0.5 microseconds a call less here), takes numpy arrays as
buffers without a detour through their ctypes attribute, and lets go of the
GIL for the call like ctypes does."""
import os
import sys
import threading
from pathlib import Path

ENVIRONMENT_VARIABLE = "QUENDRAL_LIBRARY"
SWEEP_ENVIRONMENT_VARIABLE = "QUENDRAL_SWEEP_LIBRARY"
STREAM_ENVIRONMENT_VARIABLE = "QUENDRAL_STREAM_LIBRARY"


def file_name(library):
    if sys.platform == "win32":
        return library + ".dll"
    if sys.platform == "darwin":
        return "lib%s.dylib" % library
    return "lib%s.so" % library


FILE_NAME = file_name("Quendral")
SWEEP_FILE_NAME = file_name("QuendralSweep")
STREAM_FILE_NAME = file_name("QuendralStream")


def candidates():
    """The files to try, in order: only QUENDRAL_LIBRARY's when it is set,
    since a user who names a file wants that one and no silent substitute."""
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        return [Path(named)]
    return [Path(__file__).resolve().with_name(FILE_NAME)]


def beside(variable, name):
    """The file the variable names when it is set; else the library of
    that file name beside the Quendral library in use (QUENDRAL_LIBRARY's,
    or the package's), since they are built and shipped together."""
    named = os.environ.get(variable)
    if named:
        return [Path(named)]
    return [candidates()[0].with_name(name)]


def sweep_candidates():
    return beside(SWEEP_ENVIRONMENT_VARIABLE, SWEEP_FILE_NAME)


def stream_candidates():
    return beside(STREAM_ENVIRONMENT_VARIABLE, STREAM_FILE_NAME)


# The arrays as void *: the same in the calling convention, and cffi then
# takes any buffer it is given (ffi.from_buffer's plain char[]) at no cost.
DECLARATION = ("int Quendral(const void *input, int period, int rsPeriod, "
               "float multiplier, int count, void *output);")
SWEEP_DECLARATION = ("int QuendralSweep(const void *input, int count, const void *periods, "
                     "const void *rsPeriods, const void *multipliers, int sets, void *outputs);")
STREAM_EXPORTS = ("QuendralStreamStart", "QuendralStreamPush", "QuendralStreamAmend",
                  "QuendralStreamFeed", "QuendralStreamRows", "QuendralStreamFeedDoubles")
STREAM_DECLARATION = """
int QuendralStreamStart(void *state, int period, int rsPeriod, float multiplier);
int QuendralStreamPush(void *states, int symbols, const void *values, void *outputs);
int QuendralStreamAmend(void *states, int symbols, const void *values, void *outputs);
int QuendralStreamFeed(void *states, int symbols, const void *inputs, int count, void *outputs);
int QuendralStreamRows(void *states, int symbols, const void *rows, int bars, void *outputs);
int QuendralStreamFeedDoubles(void *states, int symbols, const void *inputs, int count, void *outputs);
"""


def _open(ffi, export, paths, variable, file_name, built, exports=None):
    """(path, the export) from the first path that loads and has it; with
    `exports`, (path, the library) from the first that has every one."""
    tried = []
    for path in paths:
        try:
            library = ffi.dlopen(str(path))
            if exports is None:
                return path, getattr(library, export)
            for name in exports:
                getattr(library, name)
            return path, library
        except (OSError, AttributeError) as error:
            tried.append("  %s: %s" % (path, error))
    raise ImportError(
        "quendral: cannot load the %s library. Tried:\n%s\n"
        "Install the package with its libraries (pip install --no-build-isolation ./python "
        "from the source tree builds them), or set %s to the path of a built %s "
        "(for example %s after cmake --workflow --preset linux-x64)."
        % (export, "\n".join(tried), variable, file_name, built))


def _load():
    """(path, ffi, function) for the first candidate that loads and exports
    Quendral; ImportError naming every path tried and why, otherwise."""
    import cffi

    ffi = cffi.FFI()
    # Both declared now: declaring twice is an error, and a sweep library
    # that failed to load may be asked for again.
    ffi.cdef(DECLARATION + "\n" + SWEEP_DECLARATION + STREAM_DECLARATION)
    path, function = _open(ffi, "Quendral", candidates(), ENVIRONMENT_VARIABLE, FILE_NAME,
                           "build/linux-x64/libQuendral.so")
    return path, ffi, function


PATH, ffi, quendral = _load()
buffer = ffi.from_buffer


def address(array):
    """The address of an array's first byte."""
    return int(ffi.cast("uintptr_t", buffer(array)))


_sweep = None
_stream = None
_sweep_lock = threading.Lock()


def _relock():
    # A forked child has only the forking thread: a lock another thread
    # held at the fork would never be let go.
    global _sweep_lock
    _sweep_lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_relock)


def sweep():
    """(path, function) for QuendralSweep, loaded on first use, so that a
    user who points QUENDRAL_LIBRARY at a lone Quendral library still has
    quendral.average; ImportError naming the paths tried, otherwise."""
    global _sweep
    with _sweep_lock:
        if _sweep is None:
            _sweep = _open(ffi, "QuendralSweep", sweep_candidates(), SWEEP_ENVIRONMENT_VARIABLE,
                           SWEEP_FILE_NAME, "build/linux-x64/libQuendralSweep.so")
        return _sweep


def stream():
    """(path, library) for QuendralStream, its six exports as attributes,
    loaded on first use like the sweep's; ImportError naming the paths
    tried, otherwise."""
    global _stream
    with _sweep_lock:
        if _stream is None:
            _stream = _open(ffi, "QuendralStream", stream_candidates(), STREAM_ENVIRONMENT_VARIABLE,
                            STREAM_FILE_NAME, "build/linux-x64/libQuendralStream.so",
                            exports=STREAM_EXPORTS)
        return _stream
