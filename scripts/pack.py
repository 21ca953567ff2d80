#!/usr/bin/env python3
"""Packs a folder into a .zip or .tar.gz that depends on nothing but the
files' contents and names: sorted entries, one fixed time (SOURCE_DATE_EPOCH),
no owners, no compressor time stamp. Built twice, the archive is the same
bytes.

    pack.py FOLDER ARCHIVE.zip|ARCHIVE.tar.gz TOP-NAME
"""
import gzip
import os
import sys
import tarfile
import time
import zipfile


def entries(folder):
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            yield path, os.path.relpath(path, folder).replace(os.sep, "/")


def main():
    folder, archive, top = sys.argv[1:4]
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    if archive.endswith(".zip"):
        stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times start in 1980
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for path, rel in entries(folder):
                info = zipfile.ZipInfo(top + "/" + rel, stamp)
                info.external_attr = (0o755 if os.access(path, os.X_OK) else 0o644) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read())
    else:
        with open(archive, "wb") as raw, \
                gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=epoch) as gz, \
                tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tar:
            for path, rel in entries(folder):
                info = tar.gettarinfo(path, top + "/" + rel)
                info.mtime, info.uid, info.gid, info.uname, info.gname = epoch, 0, 0, "", ""
                info.mode = 0o755 if os.access(path, os.X_OK) else 0o644
                if info.issym():
                    tar.addfile(info)
                else:
                    with open(path, "rb") as f:
                        tar.addfile(info, f)


if __name__ == "__main__":
    main()
