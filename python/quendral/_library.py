"""Finds and loads the Quendral library: the one inside the package, or the
file named by QUENDRAL_LIBRARY.

cffi in its ABI mode, no compiler involved: it calls with less overhead than
ctypes (about 0.5 microseconds a call less here), takes numpy arrays as
buffers without a detour through their ctypes attribute, and lets go of the
GIL for the call like ctypes does."""
import os
import sys
from pathlib import Path

ENVIRONMENT_VARIABLE = "QUENDRAL_LIBRARY"

if sys.platform == "win32":
    FILE_NAME = "Quendral.dll"
elif sys.platform == "darwin":
    FILE_NAME = "libQuendral.dylib"
else:
    FILE_NAME = "libQuendral.so"


def candidates():
    """The files to try, in order: only QUENDRAL_LIBRARY's when it is set,
    since a user who names a file wants that one and no silent substitute."""
    named = os.environ.get(ENVIRONMENT_VARIABLE)
    if named:
        return [Path(named)]
    return [Path(__file__).resolve().with_name(FILE_NAME)]


# The arrays as void *: the same in the calling convention, and cffi then
# takes any buffer it is given (ffi.from_buffer's plain char[]) at no cost.
DECLARATION = ("int Quendral(const void *input, int period, int rsPeriod, "
               "float multiplier, int count, void *output);")


def load():
    """(path, ffi, function) for the first candidate that loads and exports
    Quendral; ImportError naming every path tried and why, otherwise."""
    import cffi

    ffi = cffi.FFI()
    ffi.cdef(DECLARATION)
    tried = []
    for path in candidates():
        try:
            function = ffi.dlopen(str(path)).Quendral
        except (OSError, AttributeError) as error:
            tried.append("  %s: %s" % (path, error))
            continue
        return path, ffi, function
    raise ImportError(
        "quendral: cannot load the Quendral library. Tried:\n%s\n"
        "Install the package with its library (pip install --no-build-isolation ./python "
        "from the source tree builds it), or set %s to the path of a built %s "
        "(for example build/linux-x64/libQuendral.so after cmake --workflow --preset linux-x64)."
        % ("\n".join(tried), ENVIRONMENT_VARIABLE, FILE_NAME))
