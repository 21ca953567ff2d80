#!/usr/bin/env python3
"""The targets and libraries of targets.json, for the scripts (as a command)
and the checks and the wheel hook (as a module).

    targets.py names                      the targets, in order
    targets.py released                   the targets of the release archives, in order
    targets.py libraries                  the libraries, in order
    targets.py get TARGET KEY             one fact (its system's too: archive, format)
    targets.py modules TARGET             the WebAssembly modules of an npm target's package
    targets.py library TARGET NAME VERSION    the library's file in an install tree
    targets.py tree TARGET VERSION        every file an install tree must hold
    targets.py missing RUN...             the Debian packages the test command's
                                          runs (targets, sanitize, fuzz, release) lack
"""
import glob
import importlib
import json
import shutil
import struct
import subprocess
import sys
from pathlib import Path

FILE = Path(__file__).resolve().with_name("targets.json")


def load():
    return json.loads(FILE.read_text())


DATA = load()
LIBRARIES = [library["name"] for library in DATA["libraries"]]
NAMES = [target["name"] for target in DATA["targets"]]
# A target with "release": false is built and tested but not yet packaged;
# the release scripts name it rather than pass over it.
RELEASED = [target["name"] for target in DATA["targets"] if target.get("release", True)]


def target(name):
    """The target's entry with its system's facts beside its own."""
    for entry in DATA["targets"]:
        if entry["name"] == name:
            return dict(DATA["systems"][entry["system"]], **entry)
    raise KeyError("no target %s in %s (have %s)" % (name, FILE, ", ".join(NAMES)))


def exports(library):
    """The library's exports, in the order of their ordinals in win32/NAME.def."""
    for entry in DATA["libraries"]:
        if entry["name"] == library:
            return list(entry["exports"])
    raise KeyError("no library %s in %s (have %s)" % (library, FILE, ", ".join(LIBRARIES)))


def by_wheel(platform):
    for name in RELEASED:
        if target(name).get("wheel") == platform:
            return target(name)
    raise KeyError("no target with the wheel platform %s in %s" % (platform, FILE))


def machine_number(entry):
    return int(entry["machine"], 16)


def _fill(pattern, name, version):
    return pattern.format(name=name, lower=name.lower(), version=version,
                          major=version.split(".")[0])


def library_file(name_of_target, library, version):
    """The library's own file (not a link to it) in the target's install tree."""
    return _fill(target(name_of_target)["library"], library, version)


def package_file(name_of_target, library):
    """The library's file name inside the Python package."""
    return _fill(target(name_of_target)["package_file"], library, "0")


def tree_files(name_of_target, version):
    entry = target(name_of_target)
    files = list(DATA["install"]["files"])
    for library in DATA["libraries"]:
        files += ["include/" + header for header in library["headers"]]
        for pattern in DATA["install"]["each_library"] + [entry["library"]] + entry["each_library"]:
            files.append(_fill(pattern, library["name"], version))
    return files


def machine_of(data):
    """("ELF" or "PE", the machine number) of a binary's bytes; (None, None)
    for anything else."""
    if data[:4] == b"\x7fELF" and len(data) >= 20:
        return "ELF", struct.unpack_from("<H", data, 18)[0]
    if data[:2] == b"MZ" and len(data) >= 0x40:
        at = struct.unpack_from("<I", data, 0x3C)[0]
        if data[at:at + 4] == b"PE\0\0":
            return "PE", struct.unpack_from("<H", data, at + 4)[0]
    return None, None


def needs(runs):
    """{package: check} for the test command's runs, in order, each once."""
    wanted = dict(DATA["runs"]["all"])
    for run in runs:
        if run in NAMES:
            entry = target(run)
            wanted.update(entry["build_needs"])
            wanted.update(entry["test_needs"])
        elif run == "release":
            for name in RELEASED:
                wanted.update(target(name)["build_needs"])
            wanted.update(DATA["runs"]["release"])
        elif run in DATA["runs"]:
            wanted.update(DATA["runs"][run])
        else:
            raise KeyError("no run %s (have %s)" % (run, ", ".join(NAMES + sorted(DATA["runs"]))))
    return wanted


def there(package, check):
    kind, _, what = check.partition(" ")
    if kind == "command":
        return shutil.which(what) is not None
    if kind == "module":
        try:
            importlib.import_module(what)
            return True
        except Exception:
            return False
    if kind == "file":
        return bool(glob.glob(what))
    if kind == "installed":
        status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                                capture_output=True, text=True).stdout
        return status == "install ok installed"
    raise ValueError("%s: unknown check %r for %s" % (FILE, check, package))


def main(command, *args):
    if command == "names":
        print("\n".join(NAMES))
    elif command == "released":
        print("\n".join(RELEASED))
    elif command == "libraries":
        print("\n".join(LIBRARIES))
    elif command == "get":
        name, key = args
        value = target(name).get(key, name if key == "workflow" else None)
        if value is None or isinstance(value, (dict, list)):
            raise KeyError("%s has no plain fact %s" % (name, key))
        print(value)
    elif command == "modules":
        (name,) = args
        print("\n".join(target(name)["modules"]))
    elif command == "library":
        print(library_file(*args))
    elif command == "tree":
        print("\n".join(tree_files(*args)))
    elif command == "missing":
        print("\n".join(p for p, check in needs(args).items() if not there(p, check)))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    try:
        main(*sys.argv[1:])
    except (KeyError, TypeError, ValueError) as error:
        print("targets.py: %s" % (error.args[0] if error.args else error), file=sys.stderr)
        sys.exit(2)
