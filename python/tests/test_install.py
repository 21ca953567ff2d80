"""Installed as a Python user installs it: pip, without build isolation,
into a fresh venv, which builds the library for this machine through the
project's CMake tree and puts it in the wheel. Imported from outside the
source tree with nothing pointing at a library, it must find its own."""
import json
import os
import re
import subprocess
import sys

from conftest import ROOT

CHECK = """
import json, os, quendral
print(json.dumps({
    "typed": os.path.isfile(os.path.join(os.path.dirname(quendral.__file__), "py.typed")),
    "library": str(quendral.LIBRARY_PATH),
    "module": quendral.__file__,
    "version": quendral.__version__,
    "rise": quendral.average([0, 0, 3, 6], 2, 1, 0.0).tolist(),
    "steady": quendral.average([2, 4, 6, 8, 10], 3, 1, 0.0).tolist(),
    "flat": quendral.average([5] * 6, 0, 1, 0.0).tolist(),
    "sweep": quendral.sweep([0, 0, 3, 6], [2, 2], 1, 0.0).T.tolist(),
    "sweep_library": str(quendral._library.sweep()[0]),
    "stream": quendral.Stream(2, 2, 1, 0.0).feed([[0, 5], [0, 5], [3, 5], [6, 5]]).T.tolist(),
    "stream_library": str(quendral._library.stream()[0]),
}))
"""


def test_pip_install_from_source_builds_and_carries_the_library(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    env = {k: v for k, v in os.environ.items() if k not in ("QUENDRAL_LIBRARY", "PYTHONPATH")}
    env["PIP_NO_INDEX"] = "1"  # nothing may come from the network
    done = subprocess.run([str(python), "-m", "pip", "install", "-v", "--no-build-isolation",
                           str(ROOT / "python")], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    # what the build hook builds, said (pip shows it with -v)
    assert "quendral: building the three libraries (Quendral, QuendralSweep, QuendralStream)" \
        in done.stdout + done.stderr
    done = subprocess.run([str(python), "-c", CHECK], cwd=tmp_path, env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    assert got["module"].startswith(str(venv)) and got["library"].startswith(str(venv))
    assert got["sweep_library"].startswith(str(venv))
    assert got["stream_library"].startswith(str(venv))
    version = re.search(r"project\(Quendral VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    assert version is not None and got["version"] == version.group(1)
    assert (got["rise"], got["steady"], got["flat"]) == (
        [0, 0, 3, 5], [2, 4, 6, 8, 9], [5, 10, 0, 10, 0, 10])
    assert got["sweep"] == [[0, 0, 3, 5]] * 2
    assert got["stream"] == [[0, 0, 3, 5], [5, 5, 5, 5]]
    assert got["typed"]  # py.typed is in the wheel: mypy reads the annotations
