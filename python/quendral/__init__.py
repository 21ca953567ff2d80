"""Quendral for Python: the strength-weighted exponential average of numpy
arrays and pandas objects, computed by the very library file that hosts load,
so that research and production agree bit for bit.

    import quendral
    quendral.average(closes, period=14, rs_period=9, multiplier=2.0)
    quendral.sweep(closes, period=[10, 20, 30], rs_period=[5, 9], multiplier=[1.0, 2.0])
    stream = quendral.Stream(symbols, period=14, rs_period=9, multiplier=2.0)
    stream.feed(history); stream.push(bar); stream.amend(bar)

The library is the one inside this package, or the file named by the
environment variable QUENDRAL_LIBRARY; quendral.LIBRARY_PATH says which. The
sweep's library, QuendralSweep, is loaded at the first sweep: from beside
that one, or from QUENDRAL_SWEEP_LIBRARY; the stream's, QuendralStream, at
the first Stream, from beside it or from QUENDRAL_STREAM_LIBRARY.
"""
from ._arguments import INT_MAX
from ._average import average
from ._by import average_by
from ._library import PATH as LIBRARY_PATH
from ._stream import Stream
from ._sweep import sweep


def _version():
    """The installed package's version; None run from the source tree."""
    from importlib.metadata import PackageNotFoundError, version

    try:
        return version(__name__)
    except PackageNotFoundError:
        return None


__version__ = _version()
del _version

__all__ = ["average", "average_by", "sweep", "Stream", "LIBRARY_PATH", "INT_MAX", "__version__"]

# Submodules loaded on first use, as quendral.dask: importing quendral
# imports none of Dask.
_SUBMODULES = ("dask",)


def __getattr__(name):
    if name in _SUBMODULES:
        import importlib

        return importlib.import_module("." + name, __name__)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def __dir__():
    return sorted(set(globals()) | set(_SUBMODULES))
