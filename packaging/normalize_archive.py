#!/usr/bin/env python3
"""Usage: normalize_archive.py ARCHIVE...

Rewrites each .tar.gz or .zip in place as if root had made it under umask 022: owner and group 0
(root), mode 0755 for folders and executables and 0644 for other files, and no owner in a zip.
Names, order and contents stay as they are, and so do a tarball's times. A zip holds local
times, of the builder's time zone: its times become UTC, SOURCE_DATE_EPOCH where that is set.
"""
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile


def normal_mode(mode):
    return 0o755 if stat.S_ISDIR(mode) or mode & 0o111 else 0o644


def normalize_tarball(path):
    rewritten = io.BytesIO()
    with tarfile.open(path, "r:gz") as source, tarfile.open(
        fileobj=rewritten, mode="w", format=tarfile.GNU_FORMAT
    ) as target:
        for member in source.getmembers():
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            if not member.issym():
                member.mode = normal_mode(member.mode | (stat.S_IFDIR if member.isdir() else 0))
            target.addfile(member, source.extractfile(member) if member.isfile() else None)
    # No name and no time in the gzip header.
    with open(path, "wb") as file, gzip.GzipFile(
        filename="", mode="wb", fileobj=file, compresslevel=9, mtime=0
    ) as compressed:
        compressed.write(rewritten.getvalue())


def utc_date_time(local_date_time):
    if "SOURCE_DATE_EPOCH" in os.environ:
        return time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
    return time.gmtime(time.mktime(local_date_time + (0, 0, -1)))[:6]


def normalize_zip(path):
    rewritten = io.BytesIO()
    with zipfile.ZipFile(path) as source, zipfile.ZipFile(rewritten, "w") as target:
        for entry in source.infolist():
            mode = entry.external_attr >> 16
            is_dir = entry.is_dir()
            info = zipfile.ZipInfo(entry.filename, date_time=utc_date_time(entry.date_time))
            info.create_system = 3  # Unix, so that the modes below are read
            kind = stat.S_IFDIR if is_dir else stat.S_IFREG
            info.external_attr = (kind | normal_mode(kind | mode)) << 16 | (0x10 if is_dir else 0)
            info.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
            target.writestr(info, b"" if is_dir else source.read(entry), compresslevel=9)
    with open(path, "wb") as file:
        file.write(rewritten.getvalue())


for archive in sys.argv[1:]:
    (normalize_zip if archive.endswith(".zip") else normalize_tarball)(archive)
