"""Puts the project's three libraries (Quendral, QuendralSweep and
QuendralStream: the libraries of cmake/targets.json) inside the wheel, which
is then for one platform and every Python 3 (py3-none-<platform>): the
package has no extension of its own, only the libraries it loads.

By default the libraries are built for this machine through the project's
CMake tree, one folder up, and the build says so (pip shows it with -v). scripts/release.sh builds the other platforms'
wheels by naming a target of cmake/targets.json and its built install tree
instead, which give the wheel's platform and the libraries' files:

    QUENDRAL_WHEEL_TARGET=windows-x86 QUENDRAL_WHEEL_TREE=.../install-tree
"""
import os
import shutil
import subprocess
import sysconfig
import types
from pathlib import Path

from hatchling.builders.hooks.plugin.interface import BuildHookInterface

NUMBERS = {1: "one", 2: "two", 3: "three", 4: "four"}


def project_targets(top):
    """The project's cmake/targets.py, as a module of its own name."""
    path = top / "cmake" / "targets.py"
    module = types.ModuleType("quendral_targets")
    module.__file__ = str(path)
    exec(compile(path.read_text(), str(path), "exec"), module.__dict__)
    return module


class QuendralLibraryHook(BuildHookInterface):
    PLUGIN_NAME = "custom"

    def initialize(self, version, build_data):
        if self.target_name != "wheel":
            return
        top = Path(self.root).resolve().parent
        if not (top / "Quendral" / "Quendral.cpp").is_file():
            raise RuntimeError("building the quendral wheel needs the Quendral source tree around "
                               "python/ (looked in %s)" % top)
        targets = project_targets(top)
        target = os.environ.get("QUENDRAL_WHEEL_TARGET")
        tree = os.environ.get("QUENDRAL_WHEEL_TREE")
        if target or tree:
            if not (target and tree):
                raise RuntimeError("QUENDRAL_WHEEL_TARGET (one of %s) and QUENDRAL_WHEEL_TREE "
                                   "(its install tree) go together: set both" % ", ".join(targets.NAMES))
            if target not in targets.NAMES:
                raise RuntimeError("QUENDRAL_WHEEL_TARGET=%s: not a target of %s (have %s)"
                                   % (target, targets.FILE, ", ".join(targets.NAMES)))
            libraries = [Path(tree) / targets.library_file(target, name, self.metadata.version)
                         for name in targets.LIBRARIES]
            for library in libraries:
                if not library.is_file():
                    raise RuntimeError("no such library file: %s" % library)
            names = [targets.package_file(target, name) for name in targets.LIBRARIES]
            platform = targets.target(target)["wheel"]
        else:
            libraries = self.build_for_this_machine(top, targets.LIBRARIES)
            names = [library.name for library in libraries]
            platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
        for library, name in zip(libraries, names):
            # The file itself, not the soname's symbolic link to it.
            build_data["force_include"][str(library.resolve())] = "quendral/" + name
        build_data["pure_python"] = False
        build_data["tag"] = "py3-none-" + platform

    def build_for_this_machine(self, top, stems):
        cmake = shutil.which("cmake")
        if not cmake:
            raise RuntimeError("building the quendral wheel needs cmake and a C++ compiler "
                               "(Debian: apt-get install cmake g++)")
        build = Path(self.root) / "build" / "library"
        self.app.display_info("quendral: building the %s libraries (%s) for this machine with "
                              "CMake, in %s" % (NUMBERS.get(len(stems), len(stems)),
                                                ", ".join(stems), build))
        run = lambda *args: subprocess.run([cmake, *args], check=True, stdout=subprocess.DEVNULL)
        run("-S", str(top), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DQUENDRAL_TESTS=OFF", "-DQUENDRAL_RELEASE=ON")
        run("--build", str(build), "--target", *stems)
        found = []
        for stem in stems:
            for name in ("lib%s.so" % stem, stem + ".dll", "lib%s.dylib" % stem):
                if (build / name).exists():
                    found.append(build / name)
                    break
            else:
                raise RuntimeError("the CMake build in %s made no %s library" % (build, stem))
        return found
