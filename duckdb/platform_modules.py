"""Installs the packages of package-lock.json that are pinned for another
platform than this machine's (DuckDB's library for linux-arm64 or Windows,
tested under qemu or wine), which `npm ci` leaves out: npm 9, Debian 12's,
has no --os and --cpu to ask for them. Each is fetched with `npm pack` at
the lock's version, its tarball checked against the lock's sha512, and
unpacked into node_modules; one already there at that version is kept.

    python3 platform_modules.py FOLDER OS CPU [NPM]    (FOLDER: where package-lock.json and node_modules are)
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile


def wanted(lock, system, cpu):
    for path, entry in lock["packages"].items():
        if not path.startswith("node_modules/") or "/node_modules/" in path[len("node_modules/"):]:
            continue
        if "os" in entry and system not in entry["os"] or "cpu" in entry and cpu not in entry["cpu"]:
            continue
        if "libc" in entry and "glibc" not in entry["libc"]:
            continue  # musl's builds: the targets here are glibc's
        if "os" in entry or "cpu" in entry:
            yield path[len("node_modules/"):], entry


def installed_version(folder):
    try:
        with open(os.path.join(folder, "package.json")) as f:
            return json.load(f).get("version")
    except OSError:
        return None


def install(folder, name, entry, npm):
    target = os.path.join(folder, "node_modules", name)
    if installed_version(target) == entry["version"]:
        return
    real = entry.get("name", name)  # an alias (npm:...) names the real package
    algorithm, digest = entry["integrity"].split("-", 1)
    if algorithm != "sha512":
        sys.exit("platform_modules: %s: no sha512 in the lock" % name)
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run([npm, "pack", "--silent", "--pack-destination", scratch,
                        "%s@%s" % (real, entry["version"])], check=True, stdout=subprocess.DEVNULL)
        (tarball,) = [os.path.join(scratch, f) for f in os.listdir(scratch) if f.endswith(".tgz")]
        with open(tarball, "rb") as f:
            got = base64.b64encode(hashlib.sha512(f.read()).digest()).decode()
        if got != digest:
            sys.exit("platform_modules: %s@%s: the tarball's sha512 is not the lock's" % (real, entry["version"]))
        unpacked = os.path.join(scratch, "unpacked")
        with tarfile.open(tarball) as archive:
            for member in archive.getmembers():
                parts = member.name.split("/")
                if parts[0] != "package" or ".." in parts or member.issym() or member.islnk():
                    sys.exit("platform_modules: %s: unexpected entry %r" % (real, member.name))
            archive.extractall(unpacked)
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.move(os.path.join(unpacked, "package"), target)
    print("platform_modules: %s %s for %s" % (name, entry["version"], target))


def main():
    folder, system, cpu = sys.argv[1:4]
    npm = sys.argv[4] if len(sys.argv) > 4 else "npm"
    with open(os.path.join(folder, "package-lock.json")) as f:
        lock = json.load(f)
    for name, entry in wanted(lock, system, cpu):
        install(folder, name, entry, npm)


if __name__ == "__main__":
    main()
