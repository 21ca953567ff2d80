"""Writes a loadable DuckDB extension: the shared library followed by the
metadata block DuckDB reads from the file's last 512 bytes before it loads
it.

    python3 footer.py LIBRARY OUTPUT --platform linux_amd64 --api v1.2.0 --version 1.0.0

The block is a WebAssembly custom section (so that a WebAssembly extension
stays a valid module) named "duckdb_signature", holding eight fields of 32
bytes, NUL-padded, last field first, then 256 bytes of signature (zeros:
unsigned, loaded only where allow_unsigned_extensions is set):

    field 1  "4", the mark of an extension's metadata
    field 2  the platform DuckDB must be built for (PRAGMA platform)
    field 3  with the C_STRUCT ABI, the C extension API version the
             extension asks for: any DuckDB with that API or a later one
             loads it
    field 4  the extension's version
    field 5  the ABI type, C_STRUCT
    fields 6 to 8 empty
"""
import argparse
import os
import sys


def uleb128(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def field(text):
    data = text.encode("ascii")
    if len(data) > 32:
        raise SystemExit("footer: %r is longer than a field's 32 bytes" % text)
    return data + b"\0" * (32 - len(data))


def block(platform, api, version, abi="C_STRUCT"):
    name = b"duckdb_signature"
    fields = b"".join(field(f) for f in ("", "", "", abi, version, api, platform, "4"))
    payload = uleb128(len(name)) + name + uleb128(len(fields) + 256) + fields + b"\0" * 256
    return b"\0" + uleb128(len(payload)) + payload


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("library")
    parser.add_argument("output")
    parser.add_argument("--platform", required=True)
    parser.add_argument("--api", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    with open(args.library, "rb") as f:
        data = f.read()
    footer = block(args.platform, args.api, args.version)
    # What DuckDB reads: the last 512 bytes are the fields and the signature.
    assert len(footer) == 22 + 512, len(footer)
    tmp = args.output + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data + footer)
    os.replace(tmp, args.output)


if __name__ == "__main__":
    sys.exit(main())
