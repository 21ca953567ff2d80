"""Checks a quendral.duckdb_extension as DuckDB reads it before loading:
the metadata block at its end (the mark, the platform, the C extension API
version, the ABI type, the extension's version, an empty signature) and
the library before it exporting the entry point and nothing else.

    python3 check_extension.py FILE --platform linux_amd64 --api v1.2.0 --version 1.0.0 \
        --binutils x86_64-linux-gnu- --format ELF
"""
import argparse
import re
import subprocess
import sys
import tempfile

ENTRY = "quendral_init_c_api"


def fields(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 534:
        raise SystemExit("check_extension: %s is too short for the metadata" % path)
    start = data[-534:-512]
    expected = b"\0\x93\x04\x10duckdb_signature\x80\x04"
    if start != expected:
        raise SystemExit("check_extension: %s has no duckdb_signature section before its last 512 bytes" % path)
    block = data[-512:]
    if block[256:] != b"\0" * 256:
        raise SystemExit("check_extension: %s has a signature; the release's is unsigned" % path)
    values = [block[i * 32:(i + 1) * 32].rstrip(b"\0").decode("ascii") for i in range(8)]
    # Last field first.
    return data[:-534], dict(zip(["unused8", "unused7", "unused6", "abi", "version", "api", "platform", "mark"],
                                 values))


def exports(library, binutils, form):
    with tempfile.NamedTemporaryFile(suffix=".bin") as f:
        f.write(library)
        f.flush()
        if form == "ELF":
            out = subprocess.run([binutils + "readelf", "--dyn-syms", "-W", f.name], check=True,
                                 capture_output=True, text=True).stdout
            names = set()
            for line in out.splitlines():
                words = line.split()
                # Num: Value Size Type Bind Vis Ndx Name
                if len(words) >= 8 and words[4] in ("GLOBAL", "WEAK") and words[6] != "UND":
                    names.add(words[7].split("@")[0])
            return names
        out = subprocess.run([binutils + "objdump", "-p", f.name], check=True, capture_output=True, text=True).stdout
        table = out.split("[Ordinal/Name Pointer] Table", 1)
        if len(table) < 2:
            return set()
        names = set()
        for line in table[1].splitlines()[1:]:
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)", line)
            if not m:
                break
            names.add(m.group(1))
        return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--platform", required=True)
    parser.add_argument("--api", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--binutils", default="")
    parser.add_argument("--format", choices=["ELF", "PE"], required=True)
    args = parser.parse_args()
    library, meta = fields(args.file)
    want = {"mark": "4", "platform": args.platform, "api": args.api, "version": args.version, "abi": "C_STRUCT",
            "unused6": "", "unused7": "", "unused8": ""}
    wrong = ["%s is %r, not %r" % (k, meta[k], v) for k, v in want.items() if meta[k] != v]
    if wrong:
        raise SystemExit("check_extension: %s: %s" % (args.file, "; ".join(wrong)))
    magic = {"ELF": b"\x7fELF", "PE": b"MZ"}[args.format]
    if not library.startswith(magic):
        raise SystemExit("check_extension: %s is not an %s library" % (args.file, args.format))
    names = exports(library, args.binutils, args.format)
    if names != {ENTRY}:
        raise SystemExit("check_extension: %s exports %s, not %s alone" % (args.file, sorted(names), ENTRY))
    print("%s: %s, C API %s, %s, version %s; exports %s only" % (args.file, meta["platform"], meta["api"], meta["abi"],
                                                                 meta["version"], ENTRY))


if __name__ == "__main__":
    sys.exit(main())
