#!/usr/bin/env python3
"""Usage: archive_entries.py ARCHIVE

One line an entry of a .deb (its files), a .tar.gz or a .zip: mode (four octal digits), uid,
gid and name, folders ending in "/". A zip records no uid or gid unless it carries the Unix
extra field ("ux"), whose ids are then shown; otherwise both show as 0.
"""
import io
import stat
import struct
import subprocess
import sys
import tarfile
import zipfile

path = sys.argv[1]


def show(mode, uid, gid, name, is_dir):
    print(f"{stat.S_IMODE(mode):04o} {uid} {gid} {name.rstrip('/')}{'/' if is_dir else ''}")


def unix_ids(extra):
    """The uid and gid of a zip entry's Unix extra fields, if it has one."""
    while len(extra) >= 4:
        kind, size = struct.unpack("<HH", extra[:4])
        body = extra[4 : 4 + size]
        if kind == 0x7875:  # version, uid size, uid, gid size, gid
            uid_size = body[1]
            uid = int.from_bytes(body[2 : 2 + uid_size], "little")
            gid = int.from_bytes(body[3 + uid_size : 3 + uid_size + body[2 + uid_size]], "little")
            return uid, gid
        if kind == 0x5855 and size >= 12:  # the older Info-ZIP Unix field: times, then ids
            return struct.unpack("<HH", body[8:12])
        extra = extra[4 + size :]
    return 0, 0


if path.endswith(".zip"):
    with zipfile.ZipFile(path) as archive:
        for entry in archive.infolist():
            show(entry.external_attr >> 16, *unix_ids(entry.extra), entry.filename, entry.is_dir())
else:
    if path.endswith(".deb"):
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], check=True, capture_output=True).stdout
        archive = tarfile.open(fileobj=io.BytesIO(data))
    else:
        archive = tarfile.open(path, "r:gz")
    with archive:
        for member in archive.getmembers():
            show(member.mode, member.uid, member.gid, member.name, member.isdir())
