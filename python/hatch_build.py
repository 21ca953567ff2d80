"""Puts the Quendral and QuendralSweep libraries inside the wheel, which is
then for one platform and every Python 3 (py3-none-<platform>): the package
has no extension of its own, only the libraries it loads.

By default the libraries are built for this machine through the project's
CMake tree, one folder up. scripts/release.sh builds the other platforms'
wheels by naming built libraries and their wheel platform instead:

    QUENDRAL_WHEEL_LIBRARY=.../Quendral.dll
    QUENDRAL_WHEEL_SWEEP_LIBRARY=.../QuendralSweep.dll QUENDRAL_WHEEL_PLATFORM=win32
"""
import os
import shutil
import subprocess
import sysconfig
from pathlib import Path

from hatchling.builders.hooks.plugin.interface import BuildHookInterface


class QuendralLibraryHook(BuildHookInterface):
    PLUGIN_NAME = "custom"

    def initialize(self, version, build_data):
        if self.target_name != "wheel":
            return
        named = [os.environ.get(v) for v in ("QUENDRAL_WHEEL_LIBRARY", "QUENDRAL_WHEEL_SWEEP_LIBRARY")]
        platform = os.environ.get("QUENDRAL_WHEEL_PLATFORM")
        if any(named):
            if not all(named) or not platform:
                raise RuntimeError("QUENDRAL_WHEEL_LIBRARY, QUENDRAL_WHEEL_SWEEP_LIBRARY and "
                                   "QUENDRAL_WHEEL_PLATFORM (linux_x86_64, linux_aarch64, win32 "
                                   "or win_amd64) go together: set all three")
            libraries = [Path(n) for n in named]
            for library in libraries:
                if not library.is_file():
                    raise RuntimeError("no such library file: %s" % library)
        else:
            libraries = self.build_for_this_machine()
            platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
        for library, stem in zip(libraries, ("Quendral", "QuendralSweep")):
            name = stem + ".dll" if library.suffix.lower() == ".dll" else "lib%s.so" % stem
            # The file itself, not the soname's symbolic link to it.
            build_data["force_include"][str(library.resolve())] = "quendral/" + name
        build_data["pure_python"] = False
        build_data["tag"] = "py3-none-" + platform

    def build_for_this_machine(self):
        top = Path(self.root).resolve().parent
        if not (top / "Quendral" / "Quendral.cpp").is_file():
            raise RuntimeError("building the quendral wheel needs the Quendral source tree around "
                               "python/ (looked in %s); or set QUENDRAL_WHEEL_LIBRARY" % top)
        cmake = shutil.which("cmake")
        if not cmake:
            raise RuntimeError("building the quendral wheel needs cmake and a C++ compiler "
                               "(Debian: apt-get install cmake g++)")
        build = Path(self.root) / "build" / "library"
        run = lambda *args: subprocess.run([cmake, *args], check=True, stdout=subprocess.DEVNULL)
        run("-S", str(top), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DQUENDRAL_TESTS=OFF", "-DQUENDRAL_RELEASE=ON")
        run("--build", str(build), "--target", "Quendral", "QuendralSweep")
        found = []
        for stem in ("Quendral", "QuendralSweep"):
            for name in ("lib%s.so" % stem, stem + ".dll", "lib%s.dylib" % stem):
                if (build / name).exists():
                    found.append(build / name)
                    break
            else:
                raise RuntimeError("the CMake build in %s made no %s library" % (build, stem))
        return found
