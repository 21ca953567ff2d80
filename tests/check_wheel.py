#!/usr/bin/env python3
"""Checks a built quendral wheel: its tags, its target's libraries inside
(every library of cmake/targets.json), of the target's machine type, and the
very same bytes as the libraries of the target's release install tree.

    check_wheel.py WHEEL TARGET TREE VERSION
"""
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cmake"))
import targets  # noqa: E402


def main(wheel, target, tree, version):
    entry = targets.target(target)
    platform, kind, expected_machine = entry["wheel"], entry["format"], targets.machine_number(entry)
    members = ["quendral/" + targets.package_file(target, name) for name in targets.LIBRARIES]
    libraries = [Path(tree) / targets.library_file(target, name, version) for name in targets.LIBRARIES]
    problems = []
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        info = next(n for n in names if n.endswith(".dist-info/WHEEL"))
        tags = [l.split(":", 1)[1].strip() for l in z.read(info).decode().splitlines()
                if l.startswith("Tag:")]
        if tags != ["py3-none-" + platform]:
            problems.append("tags %s, expected py3-none-%s" % (tags, platform))
        if "Root-Is-Purelib: false" not in z.read(info).decode():
            problems.append("marked pure Python, but it carries a library")
        inside = sorted(n for n in names if n.endswith((".dll", ".so", ".dylib")))
        if inside != sorted(members):
            problems.append("libraries %s, expected only %s" % (inside, members))
        else:
            for member, library in zip(members, libraries):
                data = z.read(member)
                got_kind, got = targets.machine_of(data)
                if (got_kind, got) != (kind, expected_machine):
                    problems.append("%s is %s machine %s, expected %s machine %#x"
                                    % (member, got_kind, None if got is None else hex(got),
                                       kind, expected_machine))
                if data != library.read_bytes():
                    problems.append("%s is not the release's %s byte for byte" % (member, library))
    for p in problems:
        print("check_wheel: %s: %s" % (wheel, p), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
