#!/usr/bin/env python3
"""Reads a built Quendral or QuendralSweep library's export and import tables
and checks what a host relies on when it copies the file alone into its folder and resolves
one name in it; and reads its code for instructions that would give other
bits than the definition: fused multiply-adds anywhere, x87 arithmetic in
the 32-bit DLL.

    check_binary.py --target windows-x86 --file Quendral.dll --objdump OBJDUMP
    check_binary.py --target linux-x64 --file libQuendral.so --objdump OBJDUMP --nm NM --readelf READELF
    check_binary.py --target linux-arm64 --file Quendral.o --objdump OBJDUMP --code-only
    check_binary.py --export QuendralSweep --target windows-x64 --file QuendralSweep.dll ...

The target's file format and machine come from cmake/targets.json; the
tools not given are its binutils (aarch64-linux-gnu-objdump and so on).
"""
import argparse
import re
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "cmake"))
import targets  # noqa: E402
# What every Windows installation has; anything else would have to be shipped.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
# libc is always there; the C++ and GCC runtimes need not be.
SYSTEM_SOS = re.compile(r"^(libc\.so\.6|libm\.so\.6|ld-linux[-\w.]*\.so\.\d)$")


# A fused multiply-add rounds (a * b) + c once; the definition rounds twice.
# x86: FMA3 and FMA4 (vfmadd..., vfnmsub..., vfmaddsub...); aarch64: scalar
# fmadd/fmsub/fnmadd/fnmsub and vector fmla/fmls (and their long forms).
FUSED = re.compile(r"^(vfn?m(add|sub)|fn?m(add|sub)$|fml[as])")
# x87 keeps 64-bit intermediates. In AT&T syntax every x87 instruction
# starts with f; these few only save or set its state, which the C runtime
# linked into the DLL may do, and compute nothing.
X87_STATE = {"fninit", "finit", "fnclex", "fclex", "fwait", "fnstcw", "fstcw", "fldcw",
             "fnstsw", "fstsw", "fnstenv", "fstenv", "fldenv", "fnsave", "fsave", "frstor",
             "fxsave", "fxrstor"}


def tool(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def check_machine(args, fail):
    """The file's own header: the target's format and machine."""
    entry = targets.target(args.target)
    with open(args.file, "rb") as f:
        kind, machine = targets.machine_of(f.read(4096))
    if (kind, machine) != (entry["format"], targets.machine_number(entry)):
        fail("%s machine %s, expected %s machine %s"
             % (kind, machine and hex(machine), entry["format"], entry["machine"]))
        return False
    return True


def check_pe(args, fail):
    dump = tool(args.objdump, "-p", args.file)

    # The name table, sorted by name, gives each name's ordinal less the
    # base; the ordinals follow the order of the names in the .def file.
    names = re.search(r"\[Ordinal/Name Pointer\] Table\n((?:\s+\[\s*\d+\] \S+\n)*)", dump)
    table = re.findall(r"\[\s*(\d+)\]\s+(\S+)", names.group(1)) if names else []
    exported = [name for _, name in table]
    if exported != sorted(args.names):
        fail("exported names %s, expected exactly %s (undecorated)" % (exported, sorted(args.names)))
    base = re.search(r"Ordinal Base\s+(\d+)", dump)
    addresses = re.findall(r"\[\s*\d+\] \+base\[\s*(\d+)\]", dump)
    ordinals = {name: int(index) + 1 for index, name in table}
    expected = {name: args.names.index(name) + 1 for name in args.names}
    if (not base or base.group(1) != "1" or ordinals != expected
            or addresses != [str(i + 1) for i in range(len(args.names))]):
        fail("export ordinals %s (base %s, address table %s), expected %s"
             % (ordinals, base and base.group(1), addresses, expected))
    dll_name = re.search(r"^Name\s+\S+\s+(\S+)$", dump, re.M)
    if not dll_name or dll_name.group(1) != args.export + ".dll":
        fail("export directory names %s, expected %s.dll" % (dll_name and dll_name.group(1), args.export))

    # The version resource: the keys Windows shows, the file's own name and
    # the version, in UTF-16 as resources hold them.
    data = open(args.file, "rb").read()
    wide = lambda text: text.encode("utf-16-le") + b"\0\0"
    missing = [k for k in ("FileVersion", "ProductVersion", "FileDescription", "ProductName",
                           "OriginalFilename", "LegalCopyright", args.export + ".dll", args.version)
               if wide(k) not in data]
    if missing:
        fail("version resource lacks %s" % missing)

    imports = re.findall(r"DLL Name: (\S+)", dump)
    foreign = [d for d in imports if d.lower() not in SYSTEM_DLLS]
    if foreign:
        fail("imports %s, which a host's folder need not have" % foreign)
    print("exports %s; imports %s; version resource %s" % (exported, imports, args.version))


def check_elf(args, fail):

    symbols = [line.split()[-1] for line in tool(args.nm, "-D", "--defined-only", args.file).splitlines()
               if line.strip()]
    if sorted(symbols) != sorted(args.names):
        fail("dynamic symbols %s, expected exactly %s" % (symbols, sorted(args.names)))

    dynamic = tool(args.readelf, "-d", args.file)
    soname = re.findall(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", dynamic)
    expected_soname = "lib%s.so.%s" % (args.export, args.version.split(".")[0])
    if soname != [expected_soname]:
        fail("soname %s, expected %s" % (soname, expected_soname))
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    foreign = [n for n in needed if not SYSTEM_SOS.match(n)]
    if foreign:
        fail("needs %s; the library must need neither libstdc++ nor libgcc_s" % foreign)
    print("exports %s; soname %s; needs %s" % (symbols, soname, needed or "nothing"))


def mnemonics(args):
    """Every instruction's mnemonic in the file's code."""
    dump = tool(args.objdump, "-d", "--no-show-raw-insn", args.file)
    return [m.group(1) for m in (re.match(r"^\s*[0-9a-f]+:\s+([a-z]\S*)", line)
                                 for line in dump.splitlines()) if m]


def check_code(args, fail):
    seen = mnemonics(args)
    if not seen:
        fail("no code found by %s -d" % args.objdump)
    fused = sorted({m for m in seen if FUSED.match(m)})
    if fused:
        fail("%d fused multiply-adds (%s): built without -ffp-contract=off?"
             % (sum(FUSED.match(m) is not None for m in seen), ", ".join(fused)))
    x87 = []
    x86_32 = targets.target(args.target)["processor"] == "i686"
    if x86_32:
        x87 = sorted({m for m in seen if m.startswith("f") and m not in X87_STATE})
        if x87:
            fail("x87 arithmetic (%s): built without -msse2 -mfpmath=sse?" % ", ".join(x87))
    if not fused and not x87:
        print("%d instructions, none fused%s" % (len(seen), ", none x87" if x86_32 else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--target", required=True, choices=targets.NAMES)
    parser.add_argument("--file", required=True)
    parser.add_argument("--export", default="Quendral", help="the library's name, and its one export")
    parser.add_argument("--names", help="the library's exports, comma-separated, in the order of their "
                                        "ordinals (default: the one export named by --export)")
    parser.add_argument("--objdump")
    parser.add_argument("--nm")
    parser.add_argument("--readelf")
    parser.add_argument("--version", default="", help="the version the file must carry")
    parser.add_argument("--code-only", action="store_true",
                        help="read the instructions only (for an object file)")
    args = parser.parse_args()
    for name in ("objdump", "nm", "readelf"):
        if not getattr(args, name):
            setattr(args, name, targets.target(args.target)["binutils"] + name)
    args.names = args.names.split(",") if args.names else targets.exports(args.export)

    failures = []
    if args.code_only:
        check_code(args, failures.append)
    # The target's own tools read the rest: none for a file of another machine.
    elif check_machine(args, failures.append):
        if targets.target(args.target)["format"] == "PE":
            check_pe(args, failures.append)
        else:
            check_elf(args, failures.append)
        check_code(args, failures.append)
    for f in failures:
        print("FAIL %s: %s" % (args.file, f))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
