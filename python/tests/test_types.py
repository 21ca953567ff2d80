"""The annotations, read by mypy (the python-mypy test) and run here: what
each call is declared to give is what it gives."""
import sys
from typing import Any

import numpy as np
import numpy.typing as npt
import pandas as pd
import pytest

import quendral

if sys.version_info >= (3, 11):
    from typing import assert_type
else:  # mypy reads the branch above
    def assert_type(value: Any, _: Any) -> Any:
        return value


def test_arrays_and_lists_give_float32_arrays() -> None:
    got = assert_type(quendral.average(np.zeros(5), 2, 1, 0.0), npt.NDArray[np.float32])
    assert type(got) is np.ndarray and got.dtype == np.float32
    got = assert_type(quendral.average([0, 0, 3, 6], 2, 1, 0.0), npt.NDArray[np.float32])
    assert got.tolist() == [0, 0, 3, 5]
    got = assert_type(quendral.sweep([0.0, 0.0, 3.0, 6.0], [1, 2], 1, 0.0),
                      npt.NDArray[np.float32])
    assert got.shape == (4, 2)


@pytest.mark.parametrize("values", [pd.Series([1.0, 2.0]), pd.DataFrame({"a": [1.0, 2.0]})])
def test_pandas_kinds_come_back(values: Any) -> None:
    # With pandas-stubs mypy reads Series -> Series and DataFrame -> DataFrame.
    assert type(quendral.average(values, 2, 1, 0.0)) is type(values)


def test_the_package_says_it_is_typed() -> None:
    from pathlib import Path

    assert (Path(quendral.__file__).parent / "py.typed").is_file()


def test_the_public_names_are_those_of_all() -> None:
    public = {name for name in dir(quendral) if not name.startswith("_")}
    assert public == set(quendral.__all__) - {"__version__"} | {"dask"}  # dask: on first use
    for helper in ("version", "PackageNotFoundError"):
        assert not hasattr(quendral, helper)
    assert all(hasattr(quendral, name) for name in quendral.__all__)
