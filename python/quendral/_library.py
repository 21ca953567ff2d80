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
from typing import Any, Dict, List, Tuple

# QUENDRAL_STATE_SIZE of QuendralStream.h: a symbol's state, the same bytes
# on every target.
STATE_SIZE = 96

# Every library and its exports: the environment variable naming its file,
# then each export as (name, result type, argument types), in the order of
# cmake/targets.json, which the test command holds this table to
# (tests/check_exports.py reads it as text: it stays a literal). The arrays
# are void *: the same in the calling convention, and cffi then takes any
# buffer it is given (ffi.from_buffer's plain char[]) at no cost.
LIBRARIES: Dict[str, Tuple[str, List[Tuple[str, str, Tuple[str, ...]]]]] = {
    "Quendral": ("QUENDRAL_LIBRARY", [
        ("Quendral", "int", ("const void *input", "int period", "int rsPeriod", "float multiplier",
                             "int count", "void *output")),
    ]),
    "QuendralSweep": ("QUENDRAL_SWEEP_LIBRARY", [
        ("QuendralSweep", "int", ("const void *input", "int count", "const void *periods",
                                  "const void *rsPeriods", "const void *multipliers", "int sets",
                                  "void *outputs")),
    ]),
    "QuendralStream": ("QUENDRAL_STREAM_LIBRARY", [
        ("QuendralStreamStart", "int", ("void *state", "int period", "int rsPeriod",
                                        "float multiplier")),
        ("QuendralStreamPush", "int", ("void *states", "int symbols", "const void *values",
                                       "void *outputs")),
        ("QuendralStreamAmend", "int", ("void *states", "int symbols", "const void *values",
                                        "void *outputs")),
        ("QuendralStreamFeed", "int", ("void *states", "int symbols", "const void *inputs",
                                       "int count", "void *outputs")),
        ("QuendralStreamRows", "int", ("void *states", "int symbols", "const void *rows", "int bars",
                                       "void *outputs")),
        ("QuendralStreamFeedDoubles", "int", ("void *states", "int symbols", "const void *inputs",
                                              "int count", "void *outputs")),
        ("QuendralStreamSegments", "int", ("void *states", "int segments", "const void *values",
                                           "const void *offsets", "const void *validity",
                                           "void *outputs")),
        ("QuendralStreamSegmentsDoubles", "int", ("void *states", "int segments", "const void *values",
                                                  "const void *offsets", "const void *validity",
                                                  "void *outputs")),
    ]),
}


def file_name(library):
    if sys.platform == "win32":
        return library + ".dll"
    if sys.platform == "darwin":
        return "lib%s.dylib" % library
    return "lib%s.so" % library


STREAM_FILE_NAME = file_name("QuendralStream")


def candidates():
    """The Quendral library's files to try, in order: only QUENDRAL_LIBRARY's
    when it is set, since a user who names a file wants that one and no
    silent substitute."""
    named = os.environ.get(LIBRARIES["Quendral"][0])
    if named:
        return [Path(named)]
    return [Path(__file__).resolve().with_name(file_name("Quendral"))]


def _paths(library):
    """The files to try for a library: Quendral's candidates(); for another,
    the file its variable names when it is set, else the library of its
    name beside the Quendral library in use (QUENDRAL_LIBRARY's, or the
    package's), since they are built and shipped together."""
    if library == "Quendral":
        return candidates()
    named = os.environ.get(LIBRARIES[library][0])
    if named:
        return [Path(named)]
    return [candidates()[0].with_name(file_name(library))]


def _open(library):
    """(path, the library) from the first of its files that loads and has
    every one of its exports; ImportError naming every path tried and why,
    otherwise."""
    variable, exports = LIBRARIES[library]
    tried = []
    for path in _paths(library):
        try:
            found = ffi.dlopen(str(path))
            for name, _, _ in exports:
                getattr(found, name)
            return path, found
        except (OSError, AttributeError) as error:
            tried.append("  %s: %s" % (path, error))
    raise ImportError(
        "quendral: cannot load the %s library. Tried:\n%s\n"
        "Install the package with its libraries (pip install --no-build-isolation ./python "
        "from the source tree builds them), or set %s to the path of a built %s "
        "(for example build/linux-x64/lib%s.so after cmake --workflow --preset linux-x64)."
        % (library, "\n".join(tried), variable, file_name(library), library))


def _declared():
    """An FFI with every library's exports declared, all at once: declaring
    twice is an error, and a library that failed to load may be asked for
    again."""
    import cffi

    declared = cffi.FFI()
    declared.cdef("\n".join("%s %s(%s);" % (result, name, ", ".join(arguments))
                            for _, exports in LIBRARIES.values()
                            for name, result, arguments in exports))
    return declared


ffi = _declared()
PATH, _quendral = _open("Quendral")
quendral = _quendral.Quendral
buffer = ffi.from_buffer


def address(array):
    """The address of an array's first byte."""
    return int(ffi.cast("uintptr_t", buffer(array)))


# The libraries loaded at first use, by name: (path, library).
_loaded: Dict[str, Tuple[Path, Any]] = {}
_load_lock = threading.Lock()


def _relock():
    # A forked child has only the forking thread: a lock another thread
    # held at the fork would never be let go.
    global _load_lock
    _load_lock = threading.Lock()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_relock)


def _at_first_use(library):
    """(path, library), loaded on first use, so that a user who points
    QUENDRAL_LIBRARY at a lone Quendral library still has quendral.average;
    ImportError naming the paths tried, otherwise."""
    with _load_lock:
        found = _loaded.get(library)
        if found is None:
            found = _loaded[library] = _open(library)
        return found


def sweep():
    """(path, function) for QuendralSweep."""
    path, library = _at_first_use("QuendralSweep")
    return path, library.QuendralSweep


def stream():
    """(path, library) for QuendralStream, its exports as attributes."""
    return _at_first_use("QuendralStream")
