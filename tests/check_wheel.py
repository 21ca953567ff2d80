#!/usr/bin/env python3
"""Checks a built quendral wheel: its tags, its platform's libraries inside,
of the right machine type, and the very same bytes as the release archive's
libraries.

    check_wheel.py WHEEL PLATFORM LIBRARY SWEEP-LIBRARY
"""
import struct
import sys
import zipfile

# platform tag: (files in the package, format, machine)
WINDOWS = ["quendral/Quendral.dll", "quendral/QuendralSweep.dll"]
LINUX = ["quendral/libQuendral.so", "quendral/libQuendralSweep.so"]
PLATFORMS = {
    "win32": (WINDOWS, "PE", 0x014C),
    "win_amd64": (WINDOWS, "PE", 0x8664),
    "linux_x86_64": (LINUX, "ELF", 0x3E),
    "linux_aarch64": (LINUX, "ELF", 0xB7),
}


def machine(data, kind):
    if kind == "PE":
        if data[:2] != b"MZ":
            return None
        at = struct.unpack_from("<I", data, 0x3C)[0]
        return struct.unpack_from("<H", data, at + 4)[0] if data[at:at + 4] == b"PE\0\0" else None
    return struct.unpack_from("<H", data, 18)[0] if data[:4] == b"\x7fELF" else None


def main(wheel, platform, *libraries):
    members, kind, expected_machine = PLATFORMS[platform]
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
                got = machine(data, kind)
                if got != expected_machine:
                    problems.append("%s is %s machine %s, expected %#x"
                                    % (member, kind, None if got is None else hex(got), expected_machine))
                if data != open(library, "rb").read():
                    problems.append("%s is not the release's %s byte for byte" % (member, library))
    for p in problems:
        print("check_wheel: %s: %s" % (wheel, p), file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
