"""Checks a release folder, dist/ or the files of a GitHub release downloaded into one folder
(both flat, with the same names), for anyone who downloads one.

    tools/check-release DIR [--ca-file FILE] [--tsa-ca-file FILE]

SHA256SUMS names every file and each sum holds; the release holds the four packages, the SBOM,
the build record and the manifests, and nothing else; in each package exactly one program, a
regular file with the SBOM's hash, no entry named or linked out of the package, none with
another name for unzip, none setuid, setgid, sticky or writable by others than its owner, none
owned by another than root, and in the .deb no maintainer script; in a signed release, every
signature verifies. Its tools run as a part of the verify step.
"""
import argparse
import collections
import dataclasses
import hashlib
import json
import pathlib
import gzip
import posixpath
import re
import shutil
import stat
import struct
import tarfile
import tempfile
import uuid
import xml.etree.ElementTree
import zlib

from . import rebuild, signature_stamp
from .describe.common import sha256
from .describe import Made
from .describe.sbom import sbom as remade_sbom
from .describe.scoop import write_scoop
from .describe.winget import write_winget
from .environment import SYSTEM_PATH, tool_environment
from .facts import PACKAGES as RELEASE_PACKAGES, RELEASE_FILES, SUMS, SUMS_SIGNATURE, static_runtimes
from .processes import Failed, Processes, Steps
from .report import Refused, note
from .settings import MAINTAINER, shown_value, utc
from .sign import SYSTEM_TRUSTED
from .version import SNAPSHOT, declared, windows_versions

# What each package's program is, by the SBOM's name for it.
PACKAGES = {package.ending: package.program for package in RELEASE_PACKAGES}
# What the .deb's control archive holds: nothing that dpkg would run.
CONTROL_FILES = {"control", "md5sums"}
# What the packages hold, as the packaging installs it: the clone's, never the download's.
PROJECT = pathlib.Path(__file__).resolve().parents[2]
CONTENTS = PROJECT / "packaging" / "contents.txt"
# Where each package puts packaging/contents.txt's files of its system, and whether it holds an
# entry for its root folder: the .deb under usr/, with ./ and ./usr/; the tarball under one top
# folder, with no entry of its own; the zip at its root; the MSI in its install folder, side by
# side, as files alone (its folders are rows of its tables).
LAYOUTS = {".deb": ("posix", "usr/"), ".tar.gz": ("posix", "computername-{version}-Linux/"),
           ".zip": ("windows", ""), ".msi": ("windows", "computername/")}
FOLDER_MODE = 0o755
MSI_TABLES = CONTENTS.with_name("windows") / "msi-tables.txt"
MSI_LAYOUT = CONTENTS.with_name("windows") / "computername.wxs"
# The namespace of computername.wxs's elements, as ElementTree names them.
WIX = "{http://schemas.microsoft.com/wix/2006/wi}"
MSI_CELLS = {"{guid}": r"\{[0-9A-F]{8}(?:-[0-9A-F]{4}){3}-[0-9A-F]{12}\}", "{number}": r"-?[0-9]{1,10}",
             "{time}": r"[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}", "{msitools}": r"msitools [0-9]+\.[0-9]+"}
# Where the MSI's codes are fixed for good.
MSI_CODES = CONTENTS.parents[1] / "cmake" / "Packaging.cmake"
# The streams of an MSI beside its tables: its summary information, the cabinet that
# computername.wxs names, and, signed, its signature.
MSI_STREAMS = ("\x05SummaryInformation", "\x05DigitalSignature")
# What msiinfo lists as a table that holds none of the packaging's rows: the database's code page.
MSI_CODE_PAGE = "_ForceCodepage"
# What msiinfo writes of a table that holds no row: its three lines of header.
MSI_HEADER_BYTES = 4096
CONTROL_FIELDS = CONTENTS.with_name("debian") / "control-fields"
# Names that Windows reads as another file's, or as a device, and what it loads from a
# program's folder: each said as it is refused.
DEVICES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", *(f"{port}{number}" for port in ("COM", "LPT")
                                                               for number in "123456789")}
LOADED_ENDINGS = {".dll", ".exe", ".sys", ".ocx", ".drv", ".scr", ".manifest", ".config", ".local"}
# Info-ZIP's Unicode Path extra field: a name that unzip writes the entry as, in place of its own.
UNICODE_PATH = 0x7075
# What Windows runs by name alone: PATHEXT as it comes.
RUNNABLE_ENDINGS = {".com", ".exe", ".bat", ".cmd", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh",
                    ".msc", ".cpl"}
# How programs begin: ELF, PE (and DOS), scripts.
PROGRAM_MAGIC = (b"\x7fELF", b"MZ", b"#!")
# Where a link's target is read from a link that leads to another: as far as the kernel goes.
MOST_LINKS_FOLLOWED = 40
# What a release holds, with room to spare, so that no file, whatever its size or bytes, takes
# the check past a few hundred MB: a package of a few MB, its entries together no larger, none
# compressed more than a hundredfold (the program, its notices and its licence compress three- to
# fivefold; a run of zeros a thousandfold), a few entries in each, and SHA256SUMS, the SBOM and
# the manifests of a few kB.
LARGEST_PACKAGE = 16 << 20
LARGEST_UNPACKED = 64 << 20
MOST_COMPRESSION = 100
MOST_ENTRIES = 1000
MOST_FILES = 100
LARGEST_LISTING = 1 << 20
# What each tool may write of a release's file, errors and all, and how long it may take, with room
# for a loaded machine: msiinfo exports a release's table in a few kB, and msiextract, msiinfo,
# openssl and osslsigncode end in seconds. Past either, the tool is killed and the file refused.
TOOL_BOUNDS = (1 << 20, 300)


@dataclasses.dataclass
class Entry:
    name: str
    kind: str  # "file", "folder", "link", "hard link" or "other"
    data: bytes = b""
    target: str = ""
    mode: int = 0o644
    # (uid, gid, user name, group name) where the format records an owner.
    owner: tuple = None
    # A zip's: the name as stored, and the one its Unicode Path field gives (see UNICODE_PATH).
    stored_name: str = ""
    second_name: str = ""


class Unreadable(Refused):
    """A package that its format's reader cannot read; the text says why."""


class Bounded:
    """A stream read as the archive's readers read it, refused once it has given more than a
    release's package unpacks to: LIMIT bytes, or MOST_COMPRESSION times the package's own size."""

    def __init__(self, stream, packed_size):
        self.stream, self.given = stream, 0
        self.limit = min(LARGEST_UNPACKED, MOST_COMPRESSION * packed_size)
        self.why = (f"more than {LARGEST_UNPACKED} bytes" if self.limit == LARGEST_UNPACKED else
                    f"more than {MOST_COMPRESSION} times its own size")

    def read(self, size=-1):
        wanted = self.limit + 1 - self.given if size is None or size < 0 else min(size, self.limit + 1 - self.given)
        data = self.stream.read(max(wanted, 0))
        self.given += len(data)
        if self.given > self.limit:
            raise Unreadable(f"it unpacks to {self.why}, which no release's package does")
        return data


class Member:
    """LENGTH bytes of STREAM from where it is, read as a file of their own."""

    def __init__(self, stream, length):
        self.stream, self.left = stream, length

    def read(self, size=-1):
        data = self.stream.read(self.left if size is None or size < 0 else min(size, self.left))
        self.left -= len(data)
        return data


def packed_size(path):
    """The package's size, where a release's package can have it."""
    size = path.stat().st_size
    if size > LARGEST_PACKAGE:
        raise Unreadable(f"it is larger than a release's package ({LARGEST_PACKAGE} bytes at the most)")
    return size


class Kept:
    """A stream whose bytes read are kept, so that what follows the archive's end can be seen."""

    def __init__(self, stream):
        self.stream, self.kept = stream, bytearray()

    def read(self, size=-1):
        data = self.stream.read(size)
        self.kept += data
        return data


def tar_entries(stream):
    stream = Kept(stream)
    try:
        with tarfile.open(fileobj=stream, mode="r|") as archive:
            for count, member in enumerate(archive, 1):
                if count > MOST_ENTRIES:
                    raise Unreadable(f"it holds more than {MOST_ENTRIES} entries, which no release's package does")
                owner = (member.uid, member.gid, member.uname, member.gname)
                # Python puts a header's prefix field before its name whatever its magic; GNU tar
                # and dpkg read one in a POSIX header alone, and write the entry under its name.
                header = stream.kept[member.offset_data - tarfile.BLOCKSIZE:member.offset_data]
                if header[257:263] != b"ustar\0" and header[345:500].strip(b"\0"):
                    raise Unreadable(f"{member.name} is named by a prefix field in a header that is not POSIX's, "
                                     "which GNU tar and dpkg do not read")
                if member.isfile():
                    yield Entry(member.name, "file", archive.extractfile(member).read(), mode=member.mode,
                                owner=owner)
                elif member.isdir():
                    yield Entry(member.name, "folder", mode=member.mode, owner=owner)
                elif member.issym():
                    yield Entry(member.name, "link", target=member.linkname, owner=owner)
                elif member.islnk():
                    yield Entry(member.name, "hard link", target=member.linkname, mode=member.mode, owner=owner)
                else:
                    yield Entry(member.name, "other", mode=member.mode, owner=owner)
            # Python's reader ends at a header that is not one; GNU tar skips it and unpacks
            # what follows.
            if (stream.kept[archive.offset:] + stream.read()).strip(b"\0"):
                raise Unreadable("it holds bytes past its end that are not zeros, where GNU tar finds "
                                 "entries that this reader does not")
    except (tarfile.TarError, EOFError, OSError, zlib.error) as error:
        raise Unreadable(error) from error


# A .deb as dpkg-deb --build writes it: an ar archive of these members, in this order, its
# archives compressed by gzip (as the packaging asks), read here rather than by dpkg-deb, so that
# what is read is bounded.
DEB_MEMBERS = ("debian-binary", "control.tar.gz", "data.tar.gz")


def deb_archive(path, part):
    """The entries of the .deb's data (data.tar.gz) or control (control.tar.gz) archive."""
    size = packed_size(path)
    with open(path, "rb") as raw:
        if raw.read(8) != b"!<arch>\n":
            raise Unreadable("it is not an ar archive, as a .deb is")
        for wanted in DEB_MEMBERS:
            header = raw.read(60)
            name = header[:16].decode("ascii", errors="replace").rstrip().removesuffix("/")
            if len(header) != 60 or header[58:60] != b"`\n" or not header[48:58].strip().isdigit():
                raise Unreadable("its ar archive has a member header that is not one")
            if name != wanted:
                raise Unreadable(f"its member {name!r} is not {wanted}, which a release's .deb holds there")
            length = int(header[48:58])
            start = raw.tell()
            if wanted == part:
                with gzip.GzipFile(fileobj=Member(raw, length)) as unpacked:
                    return list(tar_entries(Bounded(unpacked, size)))
            if wanted == "debian-binary" and raw.read(length) != b"2.0\n":
                raise Unreadable("it is not of format 2.0")
            # Members are padded to an even length.
            raw.seek(start + length + length % 2)
    raise Unreadable(f"it holds no {part}")


def deb_entries(_, path, _scratch):
    return deb_archive(path, "data.tar.gz")


def shipped(system):
    """What packaging/contents.txt says the packages of SYSTEM (posix or windows) hold: each
    file's path from the package's root, and its mode, the program's first (as
    packaging/contents.cmake gives them to the packaging)."""
    files, program = {}, {}
    for line in CONTENTS.read_text().splitlines():
        if line[:1].isalpha():
            given_system, path, mode, source = line.split()
            if given_system == system:
                (program if source == "program" else files)[path] = int(mode, 8)
    return {**program, **files}


def windows_alias(name):
    """Why Windows would take NAME for another file, or load it beside the program; or None."""
    parts = name.split("/")
    if ":" in name:
        return "a name with a :, an NTFS stream of another file"
    if any(part != part.rstrip(". ") for part in parts if part not in ("", ".", "..")):
        return "a name ending in a dot or a space, which Windows drops"
    if any(re.match(r"[^.~]{1,6}~[0-9]", part) for part in parts):
        return "an 8.3 short name, which Windows may give another file"
    if any(part.split(".")[0].upper() in DEVICES for part in parts):
        return "a device's name, which Windows opens as the device"
    if posixpath.splitext(parts[-1].lower())[1] in LOADED_ENDINGS | RUNNABLE_ENDINGS:
        return "a program, library or manifest, which Windows loads beside the program"
    return None


def contents_faults(package, ending, entries, version):
    """The package holds what packaging/contents.txt lists, name by name, with its modes, and
    nothing else."""
    system, root = LAYOUTS[ending]
    root = root.format(version=version)
    files = {normal_name(root + (posixpath.basename(path) if ending == ".msi" else path)): mode
             for path, mode in shipped(system).items()}
    folders = {folder for name in files for folder in ancestors(name)}
    if ending == ".deb":
        folders.add("")
    elif ending == ".tar.gz":
        folders.discard(normal_name(root))
    elif ending == ".msi":
        folders = set()
    faults, seen = [], set()

    def fault(entry, text):
        faults.append(f"{package.name}: {shown(entry.name)} {text}")

    # Those that lie outside the package, or whose modes are wrong in themselves, are named already.
    for entry in entries:
        name = normal_name(entry.name)
        if name_faults(entry.name):
            continue
        if name in seen:
            fault(entry, "is given twice")
            continue
        seen.add(name)
        expected = "file" if name in files else "folder" if name in folders else None
        if expected is None:
            alias = windows_alias(entry.name) if system == "windows" else None
            fault(entry, "is not in the packaging's contents" + (f": {alias}" if alias else ""))
        elif entry.kind != expected:
            fault(entry, f"is a {entry.kind}, where the packaging puts a {expected}")
        elif (ending != ".msi" and stat.S_IMODE(entry.mode) != files.get(name, FOLDER_MODE)
              and not permission_faults(entry)):
            fault(entry, f"has mode {stat.S_IMODE(entry.mode):04o}, not {files.get(name, FOLDER_MODE):04o} as the "
                         "packaging gives it")
    for name in sorted((set(files) | folders) - seen):
        faults.append(f"{package.name}: holds no {name or './'}, which the packaging puts there")
    return faults


def control_faults(package, data_entries, version):
    """The .deb's control archive: control and md5sums, regular files, and nothing that dpkg
    runs (preinst, postinst, prerm, postrm, config, triggers...)."""
    try:
        entries = deb_archive(package, "control.tar.gz")
    except Unreadable as error:
        return [f"{package.name}: its control archive cannot be read: {error}"]
    faults = []
    for entry in entries:
        name, texts = normal_name(entry.name), permission_faults(entry)
        if name and name not in CONTROL_FILES:
            texts.insert(0, "is not control or md5sums, the only files it may hold")
        elif name and entry.kind != "file":
            texts.insert(0, "is not a regular file")
        faults += [f"{package.name}: control archive: {shown(entry.name)} {text}" for text in texts]
    held = {normal_name(entry.name): entry for entry in entries if entry.kind == "file"}
    for name in sorted(CONTROL_FILES - {normal_name(entry.name) for entry in entries}):
        faults.append(f"{package.name}: control archive: holds no {name}")
    if "control" in held:
        faults += [f"{package.name}: control: {fault}" for fault in control_field_faults(held["control"].data, version)]
    if "md5sums" in held:
        faults += [f"{package.name}: md5sums: {fault}" for fault in md5sums_faults(held["md5sums"].data, data_entries)]
    return faults


def control_fields(text):
    """The fields of a control file, by name, in their order: each value with its continuation
    lines."""
    fields, name = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and name:
            fields[name] += "\n" + line
        elif ":" in line and not line.startswith(" "):
            name, value = line.split(":", 1)
            if name in fields:
                fields[name + " (again)"] = value.strip()
                name = name + " (again)"
            else:
                fields[name] = value.strip()
        else:
            fields.setdefault("(not a field)", line)
    return fields


def packaging_control_fields():
    """The fields of packaging/debian/control-fields, by name: each value, or a {...} for the
    build's."""
    described = CONTROL_FIELDS.read_text(encoding="utf-8").splitlines()
    return control_fields("\n".join(line for line in described if not line.startswith("#")))


def control_field_faults(data, version):
    """The control file holds the fields that packaging/debian/control-fields gives, each with
    its value, and no other: no Depends, Pre-Depends, Essential or the like."""
    expected = packaging_control_fields()
    given = control_fields(data.decode("utf-8", errors="replace"))
    patterns = {"{version}": re.escape(version), "{maintainer}": MAINTAINER, "{size}": "[0-9]{1,9}",
                "{built-using}": r"[a-z0-9][a-z0-9+.-]* \(= [A-Za-z0-9.+~:-]+\)(, [a-z0-9][a-z0-9+.-]* \(= [A-Za-z0-9.+~:-]+\))*"}
    faults = [f"{name} is not a field that the packaging writes" for name in given if name not in expected]
    faults += [f"has no {name} field" for name in expected if name not in given]
    for name, value in expected.items():
        if name in given and not re.fullmatch(patterns.get(value, re.escape(value)), given[name]):
            faults.append(f"{name} is {given[name]!r}, not {value!r} as the packaging gives it")
    return faults


def md5sums_faults(data, data_entries):
    """md5sums names every regular file of the data, with its MD5, and nothing else."""
    files = {normal_name(entry.name): hashlib.md5(entry.data).hexdigest()
             for entry in data_entries if entry.kind == "file"}
    faults, named = [], set()
    for number, line in enumerate(data.decode("utf-8", errors="replace").splitlines(), 1):
        match = re.fullmatch(r"([0-9a-f]{32})  (.+)", line)
        if not match:
            faults.append(f"line {number} is not an MD5 and a file's name")
            continue
        digest, name = match.groups()
        if name in named:
            faults.append(f"names {name} twice")
        elif name not in files:
            faults.append(f"names {name}, which the data does not hold as a file")
        elif files[name] != digest:
            faults.append(f"gives {name} an MD5 that is not its own")
        named.add(name)
    faults += [f"does not name {name}" for name in sorted(set(files) - named)]
    return faults


def permission_faults(entry):
    """What an entry's mode and owner give that a package's never should: a user's or group's
    rights on running it, a sticky folder, writing by others than root, another owner."""
    faults = []
    if entry.kind != "link":
        given = [what for bit, what in ((stat.S_ISUID, "setuid"), (stat.S_ISGID, "setgid"),
                                        (stat.S_ISVTX, "sticky"), (stat.S_IWGRP, "writable by its group"),
                                        (stat.S_IWOTH, "writable by others")) if entry.mode & bit]
        if given:
            faults.append(f"has mode {stat.S_IMODE(entry.mode):04o}: {', '.join(given)}")
    if entry.owner is not None:
        uid, gid, user, group = entry.owner
        if (uid, gid) != (0, 0) or user not in ("", "root") or group not in ("", "root"):
            faults.append(f"is owned by {user or uid}:{group or gid} ({uid}:{gid}), not root:root (0:0)")
    return faults


def tarball_entries(_, path, _scratch):
    """The tarball's entries: a tar archive compressed by gzip, as the release makes it."""
    size = packed_size(path)
    with open(path, "rb") as stream, gzip.GzipFile(fileobj=stream) as unpacked:
        return list(tar_entries(Bounded(unpacked, size)))


# The zip as the packaging writes it (packaging/normalize_archive.py, through Python's zipfile),
# read here field by field rather than by a reader that trusts its headers: every entry's local
# header as its central one, the entries one after another from the first byte and then the
# central directory in their order, no data descriptor, encryption or comment; a folder stored,
# a file deflated, a link stored; its kind in its mode, with MS-DOS's folder attribute on a
# folder alone.
CENTRAL_HEADER = struct.Struct("<4sBBBBHHHHIIIHHHHHII")
LOCAL_HEADER = struct.Struct("<4sBBHHHHIIIHH")
END_OF_CENTRAL_DIRECTORY = struct.Struct("<4sHHHHIIH")
# Each kind that a mode may say: (the kind, its MS-DOS attributes, its method).
ZIP_KINDS = {stat.S_IFREG: ("file", 0, 8), stat.S_IFDIR: ("folder", 0x10, 0), stat.S_IFLNK: ("link", 0, 0)}
ZIP_METHODS = {0: "stored", 8: "deflated"}


# The header fields that a zip entry's local header repeats: the version needed and the byte
# after it, flags, method, time, date, CRC-32, packed size and size.
ZipFields = collections.namedtuple("ZipFields", "version reserved flags method time date crc packed size")


@dataclasses.dataclass
class ZipHeader:
    """An entry's name, extra field and the fields that its local header repeats, and where its
    data lies."""
    name: bytes
    extra: bytes
    fields: ZipFields
    attributes: int = 0
    offset: int = 0


def zip_entries(_, path, _scratch):
    packed_size(path)
    try:
        data = path.read_bytes()
    except OSError as error:
        raise Unreadable(error) from error
    entries, unpacked = [], 0
    for header, span in zip_spans(data):
        name = header.name.decode("cp437")
        if "\0" in name:
            raise Unreadable(f"{name!r} holds a NUL, where one reader ends its name and another does not")
        kind, attributes, method = ZIP_KINDS.get(stat.S_IFMT(header.attributes >> 16), (None, None, None))
        if kind is None or header.attributes & 0xFFFF != attributes or (kind == "folder") != name.endswith("/"):
            raise Unreadable(f"{name} has the attributes {header.attributes:#010x}, which the packaging gives no "
                             "entry of its name: a regular file, a folder named with a / or a link")
        fields = header.fields
        if fields.method != method:
            raise Unreadable(f"{name} is {ZIP_METHODS.get(fields.method, f'packed by method {fields.method}')}, "
                             f"where the packaging writes a {kind} {ZIP_METHODS[method]}")
        if fields.size > MOST_COMPRESSION * max(fields.packed, 1):
            raise Unreadable(f"{name} is compressed more than {MOST_COMPRESSION}-fold, as no release's entry is")
        unpacked += fields.size
        if unpacked > LARGEST_UNPACKED:
            raise Unreadable(f"{name} takes what it unpacks to past {LARGEST_UNPACKED} bytes, which no release's "
                             "package does")
        content = inflated(name, span, fields.size) if method else span
        if len(content) != fields.size or zlib.crc32(content) != fields.crc:
            raise Unreadable(f"{name} is not of the size and CRC-32 that its headers give")
        if kind == "folder" and content:
            raise Unreadable(f"{name} is a folder that holds data")
        shown_name, second_name = unzip_names(header.name, header.extra)
        names = {"name": shown_name, "stored_name": name, "second_name": second_name}
        mode = stat.S_IMODE(header.attributes >> 16)
        if kind == "link":
            entries.append(Entry(kind="link", target=content.decode(errors="replace"), **names))
        else:
            entries.append(Entry(kind=kind, data=content, mode=mode, **names))
    return entries


def inflated(name, data, size):
    """DATA inflated, to no more than one byte past SIZE, however far its stream would go."""
    inflater = zlib.decompressobj(-zlib.MAX_WBITS)
    try:
        content = inflater.decompress(data, size + 1)
    except zlib.error as error:
        raise Unreadable(f"{name} cannot be inflated: {error}") from None
    if len(content) > size:
        raise Unreadable(f"{name} inflates past the {size} bytes that its headers give")
    if not inflater.eof or inflater.unused_data:
        raise Unreadable(f"{name} is not one deflate stream of the bytes its headers give")
    return content


def zip_spans(data):
    """Each entry's central header and its data, where the zip is laid out as the packaging lays
    it out: else Unreadable, saying where it is not."""
    at = data.rfind(b"PK\5\6", max(0, len(data) - (22 + 0xFFFF)))
    if at < 0 or len(data) < at + 22:
        raise Unreadable("it has no end of central directory")
    _, disk, first_disk, on_disk, count, directory_size, directory, comment = END_OF_CENTRAL_DIRECTORY.unpack_from(
        data, at)
    if count == 0xFFFF or data.rfind(b"PK\6\7", 0, at) >= 0:
        raise Unreadable("it is a zip64 archive, which no release's package is")
    if comment or at + 22 != len(data):
        raise Unreadable("it carries a comment, which no release's zip does")
    if count > MOST_ENTRIES:
        raise Unreadable(f"it holds {count} entries, more than {MOST_ENTRIES}, which no release's package does")
    if (disk, first_disk, on_disk) != (0, 0, count) or directory + directory_size != at:
        raise Unreadable("its end of central directory does not give the central directory before it")
    headers, position = [], directory
    for _ in range(count):
        if data[position:position + 4] != b"PK\1\2" or position + CENTRAL_HEADER.size > at:
            raise Unreadable(f"its central directory has no header at byte {position}")
        (_, _, _, version, reserved, flags, method, time, date, crc, packed, size, name_length, extra_length,
         comment_length, disk, internal, attributes, offset) = CENTRAL_HEADER.unpack_from(data, position)
        position += CENTRAL_HEADER.size
        name, extra = data[position:position + name_length], data[position + name_length:position + name_length + extra_length]
        position += name_length + extra_length + comment_length
        if comment_length or disk or internal:
            raise Unreadable(f"{name.decode('cp437')} has an entry comment, disk or internal attributes, which "
                             "the packaging writes for none")
        headers.append(ZipHeader(name, extra, ZipFields(version, reserved, flags, method, time, date, crc, packed,
                                                        size), attributes, offset))
    if position != at:
        raise Unreadable(f"bytes {position} to {at} belong to no header of its central directory")
    spans, position = [], 0
    for header in headers:
        shown_name = header.name.decode("cp437")
        if header.offset != position:
            raise Unreadable(f"bytes {position} to {header.offset} belong to no entry that its central "
                             "directory names")
        if data[position:position + 4] != b"PK\3\4" or position + LOCAL_HEADER.size > directory:
            raise Unreadable(f"{shown_name} has no local header")
        _, *fields, name_length, extra_length = LOCAL_HEADER.unpack_from(data, position)
        position += LOCAL_HEADER.size
        local = ZipHeader(data[position:position + name_length],
                          data[position + name_length:position + name_length + extra_length], ZipFields(*fields))
        # A reader that streams the local headers (bsdtar, as Windows' tar.exe) reads these alone.
        if (local.name, local.extra, local.fields) != (header.name, header.extra, header.fields):
            raise Unreadable(f"the local header of {shown_name} is not its central one")
        if header.fields.flags:
            raise Unreadable(f"{shown_name} has the flags {header.fields.flags:#06x} (encrypted, a data descriptor...), "
                             "which the packaging sets for no entry")
        position += name_length + extra_length
        spans.append((header, data[position:position + header.fields.packed]))
        position += header.fields.packed
    if position != directory:
        raise Unreadable(f"bytes {position} to {directory} belong to no entry that its central directory names")
    return spans


def extra_fields(extra):
    """The (header id, data) of each extra field in EXTRA."""
    fields = []
    while len(extra) >= 4:
        header_id, size = struct.unpack_from("<HH", extra)
        fields.append((header_id, extra[4:4 + size]))
        extra = extra[4 + size:]
    return fields


def unzip_names(stored, extra):
    """The name that unzip writes the entry stored as STORED (bytes) as, and the name of its
    Unicode Path field in EXTRA, if any: unzip takes that one where the field's version is 1 and
    it holds the stored name's CRC-32."""
    name, second_name = stored.decode("cp437"), ""
    for header_id, data in extra_fields(extra):
        if header_id == UNICODE_PATH:
            second_name = data[5:].decode("utf-8", errors="replace")
            if len(data) >= 5 and data[0] == 1 and struct.unpack_from("<I", data, 1)[0] == zlib.crc32(stored):
                name = second_name
    return name, second_name


def msi_table(steps, path, table, bounds=TOOL_BOUNDS):
    """The rows of an MSI's table, as lists of cells. msiinfo ends each line with CR LF, three of
    header (the columns' names, their types, the table's name and keys) and then one a row, and
    writes a cell's own characters as they are: a row of another number of cells than the table
    has columns, or a cell with a control character (where a line end makes one row read as two),
    is refused."""
    packed_size(path)
    lines = run_tool(steps, ["msiinfo", "export", str(path), table], bounds=bounds).split("\r\n")
    if len(lines) < 4 or lines[-1]:
        raise Unreadable(f"msiinfo's export of its table {table} is not one")
    columns = lines[0].split("\t")
    rows = [line.split("\t") for line in lines[3:-1]]
    for line, row in zip(lines[3:-1], rows):
        if len(row) != len(columns) or re.search("[\0-\x08\x0a-\x1f\x7f]", line):
            raise Unreadable(f"its table {table} has a row that is not {len(columns)} cells of text: {line!r}")
    return rows


def msi_long_name(column):
    """The installed name of a File or Directory row: the target's long name."""
    return column.split(":")[0].split("|")[-1]


def msi_entries(steps, path, scratch):
    """The MSI's files, named from its tables before anything is extracted, so that a name
    leading elsewhere is found rather than written there."""
    directory = msi_table(steps, path, "Directory")
    # msiextract walks the folders as they are, loops and all: it is given the packaging's alone.
    if sorted("\t".join(row) for row in directory) != sorted(wxs_layout_rows()["Directory"]):
        raise Unreadable("its Directory table is not the folders that computername.wxs gives")
    folders = {row[0]: (row[1], msi_long_name(row[2])) for row in directory}
    component_folders = {row[0]: row[2] for row in msi_table(steps, path, "Component")}
    names, rows = [], msi_table(steps, path, "File")
    for row in rows:
        parts, folder = [msi_long_name(row[2])], component_folders.get(row[1], "")
        # The packaging's folders, a tree: the walk ends at its root.
        while folder in folders:
            parent, name = folders[folder]
            # The root's name is where it is installed from; "." is the parent folder itself.
            if parent and name != ".":
                parts.insert(0, name)
            folder = parent
        names.append("/".join(parts))
    if any(name_faults(name) for name in names):
        return [Entry(name, "file") for name in names]
    if len(names) > MOST_ENTRIES:
        raise Unreadable(f"it holds {len(names)} files, more than {MOST_ENTRIES}, which no release's package does")
    # Windows Installer installs a file of the cabinet by its File row's key; msiextract writes
    # one that no row names by its name in the cabinet, where it may overwrite a file named
    # here, so that what is read would not be what is installed.
    keys = [row[0] for row in rows]
    members = [name for cabinet in msi_cabinets() for name in cabinet_files(run_tool(
        steps, ["msiinfo", "extract", str(path), cabinet], bounds=(LARGEST_PACKAGE, TOOL_BOUNDS[1]), binary=True))]
    strays = sorted(name for name, count in collections.Counter(members).items() if name not in keys or count > 1)
    if strays:
        raise Unreadable(f"its cabinet holds {shown_value(strays[0])}"
                         + (f" and {len(strays) - 1} more" if len(strays) > 1 else "")
                         + ", not each once a file of its File table")
    extracted = pathlib.Path(scratch, "msi")
    extracted.mkdir()
    # No file it writes larger than a release's package unpacks to, whatever its cabinet says.
    run_tool(steps, ["prlimit", f"--fsize={LARGEST_UNPACKED}", "msiextract", "-C", str(extracted), str(path)])
    entries, unpacked = [], 0
    for name in names:
        file = extracted / name
        if file.is_symlink() or not file.is_file():
            raise Unreadable(f"msiextract gives no file for {name}")
        unpacked += file.stat().st_size
        if unpacked > LARGEST_UNPACKED:
            raise Unreadable(f"{name} takes what it unpacks to past {LARGEST_UNPACKED} bytes, which no release's "
                             "package does")
        entries.append(Entry(name, "file", file.read_bytes()))
    return entries


def msi_cabinets():
    """The cabinets that computername.wxs names, each a stream of the MSI."""
    return [media.get("Cabinet") for media in xml.etree.ElementTree.parse(MSI_LAYOUT).iter(f"{WIX}Media")]


def cabinet_files(data):
    """The names of a cabinet's files: its header (MS-CAB's CFHEADER) gives where their entries
    begin and how many there are, each 16 bytes and a name ending in NUL, in UTF-8 where its
    attributes say so. One that goes on from or into another cabinet, as the packaging never
    writes, is refused."""
    if len(data) < 36 or data[:4] != b"MSCF":
        raise Unreadable("its cabinet is not one")
    (offset,), (count, flags) = struct.unpack_from("<I", data, 16), struct.unpack_from("<HH", data, 28)
    if flags & 3:
        raise Unreadable("its cabinet goes on from or into another")
    if count > MOST_ENTRIES:
        raise Unreadable(f"its cabinet holds {count} files, more than {MOST_ENTRIES}, which no release's package does")
    names = []
    for _ in range(count):
        end = data.find(b"\0", offset + 16)
        if end < 0:
            raise Unreadable("its cabinet's list of files is cut short")
        (attributes,) = struct.unpack_from("<H", data, offset + 14)
        names.append(data[offset + 16:end].decode("utf-8" if attributes & 0x80 else "latin-1", errors="replace"))
        offset = end + 1
    return names


def msi_file_id(name):
    """The Id that build-msi.cmake gives a file's File element: its name, with any character but
    a letter, digit, _ or . as _."""
    return re.sub(r"[^A-Za-z0-9_.]", "_", name)


def wxs_layout_rows():
    """The rows that wixl writes of computername.wxs's layout, its folders and its component,
    with the files that build-msi.cmake puts in it from packaging/contents.txt, side by side,
    the program's first: each table's as msi-tables.txt would give them, so that the MSI's
    layout is written once, and a file shipped is one line of contents.txt."""
    product = xml.etree.ElementTree.parse(MSI_LAYOUT).getroot().find(f"{WIX}Product")
    tables = {"Directory": [], "Component": [], "File": [], "MsiFileHash": []}
    files = [posixpath.basename(path) for path in shipped("windows")]

    def walk(folder, parent):
        tables["Directory"].append(f"{folder.get('Id')}\t{parent}\t{folder.get('Name', '.')}")
        for component in folder.findall(f"{WIX}Component"):
            # 256: a 64-bit component, as Win64="yes" makes it; its key path the program's file.
            tables["Component"].append(f"{component.get('Id')}\t{{component_guid}}\t{folder.get('Id')}\t256\t\t"
                                       f"{msi_file_id(files[0])}")
            for sequence, name in enumerate(files, start=1):
                # build-msi.cmake gives the program its version resource's version and language;
                # 512: vital.
                version = "{file_version}\t1033" if name == PACKAGES[".msi"] else "\t"
                tables["File"].append(f"{msi_file_id(name)}\t{component.get('Id')}\t{name}\t{{number}}\t{version}"
                                      f"\t512\t{sequence}")
                tables["MsiFileHash"].append(f"{msi_file_id(name)}\t0" + "\t{number}" * 4)
        for inner in folder.findall(f"{WIX}Directory"):
            walk(inner, folder.get("Id"))

    for folder in product.findall(f"{WIX}Directory"):
        walk(folder, "")
    return tables


def msi_codes(version):
    """The codes that cmake/Packaging.cmake gives the MSI of VERSION: its upgrade code and its
    component's GUID, fixed for good, and its product code, derived from the version as CMake's
    string(UUID ... TYPE SHA1) derives it."""
    text = MSI_CODES.read_text(encoding="utf-8")
    codes = {name: re.search(rf"set\({name} ([0-9A-F-]{{36}})\)", text)[1] for name in ("upgrade_code", "component_guid")}
    codes["product_code"] = str(uuid.uuid5(uuid.UUID(codes["upgrade_code"]), f"product {version}")).upper()
    return codes


def packaging_msi_tables(version):
    """packaging/windows/msi-tables.txt, with the layout's rows from computername.wxs and
    packaging/contents.txt: each table's rows, each as written there and as a pattern of its
    cells."""
    tables, table = {}, None
    layout = wxs_layout_rows()
    files = str(len(shipped("windows")))
    lines = []
    for line in MSI_TABLES.read_text(encoding="utf-8").splitlines():
        lines.append(line.replace("{files}", files))
        if line.startswith("== ") and line[3:] in layout:
            lines += layout[line[3:]]
    product, program = windows_versions(version)
    patterns = {**MSI_CELLS, "{version}": re.escape(product), "{file_version}": re.escape(program),
                **{f"{{{name}}}": re.escape(f"{{{code}}}") for name, code in msi_codes(version).items()}}
    for line in lines:
        if line.startswith("== "):
            table = tables.setdefault(line[3:], [])
        elif not line.startswith("#") and table is not None:
            table.append((line, "\t".join(re.sub("|".join(map(re.escape, patterns)), lambda found: patterns[found[0]],
                                           re.escape(cell).replace(r"\{", "{").replace(r"\}", "}"))
                                     for cell in line.split("\t"))))
    return tables


def msi_table_faults(steps, path, version):
    """The MSI holds the tables that the packaging writes, each with its rows and no other. A
    table with no rows does nothing, so that one the packaging's wixl leaves out or adds
    (Debian 13's adds four) is no fault."""
    expected = packaging_msi_tables(version)
    try:
        tables = [name for name in run_tool(steps, ["msiinfo", "tables", str(path)]).splitlines()
                  if name != MSI_CODE_PAGE]
        # By name, not in the order that one wixl or another writes them; one that the packaging
        # does not write, no further than a table with no row.
        given = {table: ["\t".join(row) for row in msi_table(steps, path, table)]
                 for table in sorted(tables) if table in expected}
        foreign = [table for table in sorted(tables) if table not in expected
                   and not msi_table_is_empty(steps, path, table)]
    except Unreadable as error:
        return [f"{path.name}: its tables cannot be read: {error}"]
    faults = [f"{path.name}: table {table} is not one that the packaging writes" for table in foreign]
    faults += [f"{path.name}: has no table {table}" for table, rows in expected.items() if table not in given and rows]
    for table, rows in given.items():
        left = list(expected.get(table, []))
        for row in rows:
            match = next((described for described in left if re.fullmatch(described[1], row)), None)
            if match is None:
                if table in expected:
                    faults.append(f"{path.name}: table {table} has a row that the packaging does not write: {row!r}")
                continue
            left.remove(match)
        faults += [f"{path.name}: table {table} lacks a row that the packaging writes, {line!r}" for line, _ in left]
    return faults


def msi_table_is_empty(steps, path, table):
    """Whether TABLE holds no row, read no further than its header."""
    try:
        return not msi_table(steps, path, table, bounds=(MSI_HEADER_BYTES, TOOL_BOUNDS[1]))
    except Unreadable:
        return False


def msi_stream_faults(steps, path):
    """The MSI's streams are those that the packaging writes: no file that no table names."""
    cabinets = msi_cabinets()
    try:
        streams = run_tool(steps, ["msiinfo", "streams", str(path)]).splitlines()
    except Unreadable as error:
        return [f"{path.name}: its streams cannot be read: {error}"]
    faults = [f"{path.name}: holds the stream {stream!r}, which the packaging does not write"
              for stream in streams if stream not in (*cabinets, *MSI_STREAMS)]
    faults += [f"{path.name}: holds no stream {stream!r}, which the packaging writes"
               for stream in (*cabinets, MSI_STREAMS[0]) if stream not in streams]
    return faults


def run_tool(steps, command, bounds=TOOL_BOUNDS, binary=False):
    """What COMMAND writes (as bytes where BINARY), within BOUNDS; Unreadable where it fails,
    passes them, or is not installed."""
    try:
        return steps.output("verify", command, bounds=bounds, binary=binary)
    except Failed as failure:
        raise Unreadable(str(failure) if failure.status is None else f"{command[0]}: {failure.errors}") from None


READERS = {".deb": deb_entries, ".tar.gz": tarball_entries, ".zip": zip_entries, ".msi": msi_entries}


def name_faults(name):
    faults = []
    if name.startswith("/") or re.match(r"[A-Za-z]:", name):
        faults.append("has an absolute name")
    if ".." in name.split("/"):
        faults.append("has a .. in its name")
    if "\\" in name:
        faults.append("has a \\ in its name")
    return faults


def normal_name(name):
    """The name as its entry places it from the package's root: "./usr/" is "usr"."""
    return "/".join(part for part in name.split("/") if part not in ("", "."))


def shown(name):
    """An entry's name as a fault names it: as stored, but for the "./" that dpkg-deb puts first."""
    return name[2:] if name.startswith("./") else name


def is_program(entry):
    """Whether the entry runs as computername, on Linux or on Windows (whose names take no case,
    and no trailing dots or spaces); a file of that name under a share/ folder is data, unless
    it is executable or begins as a program does."""
    parts = re.split(r"[/\\]", entry.name)
    base = parts[-1].rstrip(". ").lower()
    stem, ending = posixpath.splitext(base)
    if base != "computername" and not (stem == "computername" and ending in RUNNABLE_ENDINGS):
        return False
    is_data = (base == "computername" and "share" in (part.lower() for part in parts[:-1])
               and entry.kind == "file" and not entry.mode & 0o111
               and not entry.data.startswith(PROGRAM_MAGIC))
    return not is_data


def resolved(name, links):
    """Where NAME leads from the package's root, through the package's links: a name, or None
    where it leads out of the package (or round in a loop)."""
    parts, pending, followed = [], name.split("/"), 0
    while pending:
        part = pending.pop(0)
        if part in ("", "."):
            continue
        if part == "..":
            if not parts:
                return None
            parts.pop()
            continue
        reached = "/".join(parts + [part])
        if reached in links:
            followed += 1
            target = links[reached]
            if followed > MOST_LINKS_FOLLOWED or target.startswith("/"):
                return None
            pending = target.split("/") + pending
            continue
        parts.append(part)
    return "/".join(parts)


def package_faults(steps, package, scratch, built, version):
    """What is wrong with PACKAGE, and its program's bytes where it holds exactly one that is a
    regular file."""
    ending = next(ending for ending in PACKAGES if package.name.endswith(ending))
    try:
        entries = READERS[ending](steps, package, scratch)
    except Unreadable as error:
        return [f"{package.name}: cannot be read: {error}"], None
    faults = []

    def fault(entry, text):
        faults.append(f"{package.name}: {shown(entry.name)} {text}")

    placed = [entry for entry in entries if not name_faults(entry.name)]
    for entry in entries:
        if entry.second_name:
            faults.append(f"{package.name}: {entry.stored_name} carries a second name, {entry.second_name}, in an "
                          "Info-ZIP Unicode Path field")
        for text in name_faults(entry.name) + permission_faults(entry):
            fault(entry, text)
    links = {normal_name(e.name): e.target for e in placed if e.kind == "link" and not e.target.startswith("/")}
    absolute_links = {normal_name(e.name) for e in placed if e.kind == "link" and e.target.startswith("/")}
    files = {normal_name(e.name) for e in placed if e.kind in ("file", "hard link")}
    folders = {""} | {normal_name(e.name) for e in placed if e.kind == "folder"}
    folders |= {posixpath.dirname(name) for name in files | set(links) | absolute_links}
    for name in list(folders):
        while name:
            name = posixpath.dirname(name)
            folders.add(name)
    held = files | folders | set(links)

    for entry in placed:
        name = normal_name(entry.name)
        under_link = next((prefix for prefix in ancestors(name) if prefix in links or prefix in absolute_links), None)
        if under_link:
            fault(entry, f"lies under the link {under_link}, not in a folder")
        if entry.kind == "link":
            if entry.target.startswith("/"):
                fault(entry, f"is a link to {entry.target}, an absolute path")
                continue
            target = resolved(posixpath.join(posixpath.dirname(name), entry.target), links)
            if target is None:
                fault(entry, f"is a link to {entry.target}, outside the package")
            elif target not in held:
                fault(entry, f"is a link to {entry.target}, which the package does not hold")
        elif entry.kind == "hard link":
            target = resolved(entry.target, links)
            if entry.target.startswith("/") or target is None:
                fault(entry, f"is a hard link to {entry.target}, outside the package")
            elif target not in files:
                fault(entry, f"is a hard link to {entry.target}, which the package does not hold as a file")
        elif entry.kind == "other":
            fault(entry, "is neither a file, a folder nor a link")

    programs = [entry for entry in entries if entry.kind != "folder" and is_program(entry)]
    for entry in programs:
        if entry.kind == "link" or entry.kind == "hard link":
            fault(entry, f"is a {entry.kind} to {entry.target}, not the program")
        elif entry.kind != "file":
            fault(entry, "is not a regular file, not the program")
        elif built is not None and hashlib.sha256(entry.data).hexdigest() != built.get(PACKAGES[ending]):
            fault(entry, "is not the program the SBOM names")
    if len(programs) != 1:
        named = "".join(f", {shown(entry.name)}" for entry in programs)
        faults.append(f"{package.name}: holds {len(programs)} programs, not one{named}")
    faults += contents_faults(package, ending, entries, version)
    if ending == ".deb":
        faults += control_faults(package, entries, version)
    if ending == ".msi":
        faults += msi_table_faults(steps, package, version)
        faults += msi_stream_faults(steps, package)
    program = programs[0] if len(programs) == 1 and programs[0].kind == "file" else None
    return faults, program


def is_release_file(name):
    """Whether NAME is one that a release holds (of a version that version_of reads)."""
    return any(re.fullmatch(pattern, name) for pattern in RELEASE_FILES)


def version_of(name):
    """The version in a release file's name."""
    return next(match["version"] for pattern in RELEASE_FILES if (match := re.fullmatch(pattern, name)))


def ancestors(name):
    parts = name.split("/")
    return ["/".join(parts[:count]) for count in range(1, len(parts))]


def release_files(folder):
    """Every file of FOLDER by its name there, and the names of what is neither file nor folder."""
    files, others = {}, []
    found = []
    for path in folder.rglob("*"):
        found.append(path)
        if len(found) > MOST_FILES:
            raise Unreadable(f"{folder}: holds more than {MOST_FILES} files and folders, which no release does")
    for path in sorted(found):
        name = path.relative_to(folder).as_posix()
        if path.is_symlink() or not (path.is_file() or path.is_dir()):
            others.append(name)
        elif path.is_file():
            files[name] = path
    return files, others


def sums_faults(folder, files):
    """SHA256SUMS: every file it names holds that sum, and it names every file there is but
    itself."""
    if SUMS not in files:
        return [f"{SUMS}: missing"]
    faults, named = [], set()
    try:
        text = listing(files[SUMS])
    except Unreadable as error:
        return [f"{SUMS}: {error}"]
    for number, line in enumerate(text.splitlines(), 1):
        match = re.fullmatch(r"([0-9a-f]{64}) [ *](.+)", line)
        if not match:
            faults.append(f"{SUMS}: line {number} is not a SHA-256 and a file's name")
            continue
        digest, name = match.groups()
        found = name if name in files else None
        if found is None or found == SUMS:
            faults.append(f"{SUMS}: names {name}, which the release does not hold")
            continue
        named.add(found)
        if sha256(files[found]) != digest:
            faults.append(f"{SUMS}: {found} does not have the SHA-256 it gives")
    faults += [f"{SUMS}: does not name {name}" for name in files if name not in named and name not in (SUMS, SUMS_SIGNATURE)]
    return faults


def foreign_files(folder, files):
    """Every file that a release does not hold, even where SHA256SUMS names it; and more than
    one version in the names of those it does."""
    faults, versions = [], set()
    for name in files:
        match = next((match for pattern in RELEASE_FILES if (match := re.fullmatch(pattern, name))), None)
        if match is None:
            faults.append(f"{name}: not a file that a release holds")
        elif "version" in match.groupdict():
            versions.add(match["version"])
    if len(versions) > 1:
        faults.append(f"{folder}: holds the files of more than one version, {', '.join(sorted(versions))}")
    return faults


def given_bytes(path):
    """The bytes of a file that a release writes of a few kB, read no further than one more
    than a release's could be."""
    with open(path, "rb") as file:
        return file.read(LARGEST_LISTING + 1)


def listing(path):
    """The text of a file that a release writes of a few kB (SHA256SUMS, the SBOM, a manifest),
    read no further than a release's could be."""
    with open(path, "rb") as file:
        data = file.read(LARGEST_LISTING + 1)
    if len(data) > LARGEST_LISTING:
        raise Unreadable(f"larger than a release writes it ({LARGEST_LISTING} bytes at the most)")
    return data.decode(errors="replace")


def sums_signature_faults(steps, files, ca_file, tsa_ca_file, at_time, scratch):
    """SHA256SUMS.p7s, where the release is signed, is a signature of SHA256SUMS that verifies
    against CA_FILE (or the system's certificates); with CA_FILE, a release without one is
    refused. Where it carries a time stamp, the stamp must be one of its signature value that
    verifies against TSA_CA_FILE (or the system's), as at AT_TIME; the signature is then verified
    as at the stamp's time, so that it outlives its certificate as the programs' signatures do.
    Without one, as at AT_TIME (by default, now)."""
    if SUMS_SIGNATURE not in files:
        return [f"{SUMS_SIGNATURE}: missing, where --ca-file asks for SHA256SUMS signed"] if ca_file else []
    if SUMS not in files:
        return []
    if files[SUMS_SIGNATURE].stat().st_size > LARGEST_LISTING:
        return [f"{SUMS_SIGNATURE}: larger than a release writes it ({LARGEST_LISTING} bytes at the most)"]
    signed = files[SUMS_SIGNATURE].read_bytes()
    try:
        stamp = signature_stamp.token(signed)
    except signature_stamp.Malformed as problem:
        # Read as the release writes it or not at all: another shape is never taken for unstamped.
        return [f"{SUMS_SIGNATURE}: not a signature as a release writes it: {problem}"]
    verified_at = at_time
    if stamp is not None:
        value, token = pathlib.Path(scratch, "signature-value"), pathlib.Path(scratch, "signature.tst")
        token.write_bytes(stamp)
        command = ["openssl", "ts", "-verify", "-data", str(value), "-in", str(token), "-token_in",
                   "-CAfile", str(tsa_ca_file or SYSTEM_TRUSTED)]
        if at_time is not None:
            command += ["-attime", str(at_time)]
        try:
            value.write_bytes(signature_stamp.signature_value(signed))
            steps.output("verify", command, bounds=TOOL_BOUNDS)
            verified_at = signature_stamp.stamped_time(stamp)
        except (Failed, signature_stamp.Malformed):
            return [f"{SUMS_SIGNATURE}: its time stamp is not one of its signature that verifies against "
                    f"{'the time-stamping certificates given' if tsa_ca_file else 'the system certificates'}"]
    command = ["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", str(files[SUMS_SIGNATURE]),
               "-content", str(files[SUMS]), "-purpose", "any", "-out", "/dev/null"]
    if ca_file:
        # Those alone: openssl trusts the system's folder of certificates beside a -CAfile.
        command += ["-CAfile", str(ca_file), "-no-CApath", "-no-CAstore"]
    if verified_at is not None:
        command += ["-attime", str(verified_at)]
    signer = pathlib.Path(scratch, "sums-signer.pem")
    try:
        steps.output("verify", command + ["-signer", str(signer)], bounds=TOOL_BOUNDS)
    except Failed as failure:
        if failure.status is None:
            return [f"{SUMS_SIGNATURE}: signed, but openssl, which verifies it, is not installed"]
        return [f"{SUMS_SIGNATURE}: not a signature of SHA256SUMS that verifies against "
                f"{'the certificates given' if ca_file else 'the system certificates'}"
                + (" at the time it was stamped" if stamp is not None else "")]
    return signer_faults(steps, signer)


def signer_faults(steps, signer):
    """The certificate that signed SHA256SUMS is one for signing code, as the release's signer is
    (the programs' too): any other that the certificates given issued, one of a TLS server say,
    is not the release's. OpenSSL 3.0 has no purpose for code signing, so its extendedKeyUsage is
    read here."""
    try:
        usage = steps.output("verify", ["openssl", "x509", "-in", str(signer), "-noout", "-ext", "extendedKeyUsage"])
    except Failed:
        usage = ""
    if "Code Signing" not in [part.strip() for line in usage.splitlines()[1:] for part in line.split(",")]:
        return [f"{SUMS_SIGNATURE}: signed by a certificate that is not for signing code (its extendedKeyUsage has "
                "no codeSigning), as the release's signer is"]
    return []


def record_faults(folder, files):
    """The build record reads as tools/rebuild reads it, and the files beside it are those that
    a release made with its settings holds (the manifests only where it was made with an address,
    for its winget identifier), each with the record's SHA-256 and size; a file that no release
    holds at all is named by foreign_files."""
    records = sorted(name for name in files if name.endswith(".buildinfo") and "/" not in name)
    if len(records) != 1:
        return [f"{folder}: holds {len(records)} build records (*.buildinfo), not one"]
    try:
        record = rebuild.read_record_file(files[records[0]])
    except Refused as error:
        return [f"{records[0]}: {error}"]
    recorded = record.checksums
    found = {name: name if name in files else None for name in recorded}
    faults = [f"{records[0]}: names {name}, which the release does not hold" for name, at in found.items() if at is None]
    for name, at in found.items():
        if at is not None and (sha256(files[at]), files[at].stat().st_size) != recorded[name]:
            faults.append(f"{at}: not the SHA-256 and size that the build record gives")
    held = set(found.values()) | {records[0], SUMS, SUMS_SIGNATURE}
    faults += [f"{name}: not a file that this release holds, by its build record" for name in files
               if name not in held and any(re.fullmatch(pattern, name) for pattern in RELEASE_FILES)]
    return faults


def release_facts(version, epoch):
    """What the builds tell the describing modules of a release of VERSION made at EPOCH, as
    CMakeLists.txt of this clone makes them: its description, and its date (a snapshot's, the
    day of its time)."""
    text = (PROJECT / "CMakeLists.txt").read_text(encoding="utf-8")
    description = re.search(r'^\s*DESCRIPTION "([^"]*)"$', text, re.M)
    snapshot = re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+" + SNAPSHOT, version)
    return {"version": version, "description": description[1] if description else "",
            "release_date": utc(int(epoch), "%Y-%m-%d") if snapshot else declared(PROJECT)[1]}


def readable_record(files):
    """The one build record's name and Record, or (None, None) where there is none that reads
    (which record_faults names)."""
    records = [name for name in files if name.endswith(".buildinfo") and "/" not in name]
    if len(records) != 1 or not is_release_file(records[0]):
        return None, None
    try:
        return records[0], rebuild.read_record_file(files[records[0]])
    except Refused:
        return None, None


def manifest_faults(steps, files, scratch):
    """The winget and Scoop manifests are those that this clone's packaging makes of the
    release, byte for byte: from the version and settings that its build record gives, and the
    zip and MSI beside them (their hashes, the MSI's codes); a manifest is no data to trust."""
    record_name, record = readable_record(files)
    release_url = ((record.environment.get("COMPUTERNAME_RELEASE_URL") if record else None) or "").rstrip("/")
    if not release_url:
        # Named already: a record that cannot be read, or a release made with no address.
        return []
    version = version_of(record_name)
    packages = {ending: files.get(name) for ending, name in
                ((".zip", f"computername-{version}-win64.zip"), (".msi", f"computername-{version}-win64.msi"))}
    if None in packages.values():
        return []
    made = pathlib.Path(scratch, "manifests")
    made.mkdir()
    facts = release_facts(version, record.environment["SOURCE_DATE_EPOCH"])
    try:
        write_scoop(made, facts, packages[".zip"], release_url)
        write_winget(steps, made, facts, packages[".msi"], release_url, record.environment.get("COMPUTERNAME_WINGET_ID"))
    except Failed:
        # msiinfo cannot read the MSI: its own check names it.
        return []
    except (Refused, KeyError, ValueError) as error:
        return [f"{packages['.msi'].name}: its codes, which the winget manifest names, cannot be read: {error!r}"]
    faults = []
    for path in sorted(made.iterdir()):
        if path.name in files and given_bytes(files[path.name]) != path.read_bytes():
            faults.append(f"{path.name}: not the manifest that the packaging makes of this release, byte for byte")
    return faults


# The SBOM's programs: its name for each, the package it is read from, where it runs, and what
# it says of it, as describe_release gives them.
SBOM_PROGRAMS = (("computername-linux-amd64", ".deb", "linux", "the Linux executable, in the .deb and the tarball"),
                 ("computername-windows-x64", ".zip", "windows", "the Windows executable, in the zip and the MSI"))


def sbom_runtimes(document, ref, system):
    """The runtimes that the SBOM DOCUMENT says the program REF links in, as the builds give
    them to the SBOM: as many as this clone's table of runtimes names for SYSTEM, each with its
    terms from that table; each one's source, and the sources it was built from, as the SBOM
    names them (they are the build machine's packages)."""
    components = {component["bom-ref"]: component for component in document["components"]}
    depends = {entry["ref"]: entry["dependsOn"] for entry in document["dependencies"]}
    named = [runtime for runtime in static_runtimes(PROJECT) if runtime.terms and runtime.where in ("any", system)]
    refs, runtimes = list(depends[ref]), []
    for runtime in named:
        carrier = components[refs.pop(0)]
        origins = [components[refs.pop(0)] for _ in depends[carrier["bom-ref"]]]
        runtimes.append({"package": carrier["name"], "version": carrier["version"], "licence": runtime.terms,
                         "built_from": [{"package": o["name"], "version": o["version"]} for o in origins]})
    return runtimes


def sbom_faults(sbom_path, record, programs, built, scratch):
    """The SBOM is the one that this clone's describing code makes of the release: from the
    record's version, time and source, the programs in the .deb and the zip, and the runtimes
    that its table names, byte for byte; a component left out or changed is a fault."""
    if record is None or built is None or not is_release_file(sbom_path.name) or any(
            programs.get(ending) is None or hashlib.sha256(programs[ending].data).hexdigest() != built.get(PACKAGES[ending])
            for _, ending, _, _ in SBOM_PROGRAMS):
        # Named already: a record that cannot be read, a package without one program, or one
        # that is not the SBOM's.
        return []
    version = version_of(sbom_path.name)
    try:
        document = json.loads(listing(sbom_path))
        executables = []
        for ref, ending, system, description in SBOM_PROGRAMS:
            program = pathlib.Path(scratch, f"sbom-{ref}")
            program.write_bytes(programs[ending].data)
            executables.append((ref, PACKAGES[ending], program, description, sbom_runtimes(document, ref, system)))
        facts = release_facts(version, record.environment["SOURCE_DATE_EPOCH"])
        made = Made(record.commit, record.uncommitted_changes, [], "")
        remade = remade_sbom(facts, made, executables, int(record.environment["SOURCE_DATE_EPOCH"]),
                             record.source_tree)
    except (Unreadable, RecursionError, ValueError, KeyError, TypeError, AttributeError, IndexError):
        remade = None
    if remade is None or given_bytes(sbom_path) != (json.dumps(remade, indent=2) + "\n").encode():
        return [f"{sbom_path.name}: not the SBOM that the packaging makes of this release, byte for byte"]
    return []


def sbom_hashes(sbom):
    """The SHA-256 of each program the SBOM names, by its name."""
    return {component["name"]: digest["content"]
            for component in json.loads(listing(sbom))["components"] if component["type"] == "application"
            for digest in component["hashes"] if digest["alg"] == "SHA-256"}


def is_signed_pe(data):
    """Whether the PE carries an Authenticode signature: a certificate table in its headers."""
    try:
        (header,) = struct.unpack_from("<I", data, 0x3C)
        if data[header:header + 4] != b"PE\0\0":
            return False
        optional = header + 24
        (magic,) = struct.unpack_from("<H", data, optional)
        directories = optional + {0x10B: 96, 0x20B: 112}[magic]
        (count,) = struct.unpack_from("<I", data, directories - 4)
        if count <= 4:
            return False
        _, size = struct.unpack_from("<II", data, directories + 4 * 8)
        return size > 0
    except (struct.error, KeyError):
        return False


def is_signed_msi(steps, path):
    try:
        return "\x05DigitalSignature" in run_tool(steps, ["msiinfo", "streams", str(path)]).splitlines()
    except Unreadable:
        return False


def signature_fault(steps, what, path, ca_file, tsa_ca_file, at_time):
    command = ["osslsigncode", "verify"]
    if ca_file:
        command += ["-CAfile", str(ca_file)]
    if tsa_ca_file:
        command += ["-TSA-CAfile", str(tsa_ca_file)]
    if at_time is not None:
        command += ["-time", str(at_time)]
    try:
        status, output = 0, steps.output("verify", command + ["-in", str(path)], merged=True, bounds=TOOL_BOUNDS)
    except Failed as failure:
        if failure.status is None:
            return f"{what}: signed, but osslsigncode, which verifies it, is not installed"
        status, output = failure.status, failure.output
    if status == 0 and "Signature verification: ok" in output and "failed" not in output.lower():
        return None
    reasons = re.findall(r"Verify error: ?(.*)", output)
    if "MISMATCH" in output:
        reasons.append("the file is not what was signed")
    reasons = reasons or [line.strip() for line in output.splitlines() if line.strip()][-1:]
    return f"{what}: the signature does not verify ({'; '.join(dict.fromkeys(reasons))})"


def signing_faults(steps, packages, programs, scratch, ca_file, tsa_ca_file, at_time):
    """A release whose zip holds a signed program is signed: then the zip's program, the MSI's,
    and the MSI must each carry a signature that verifies."""
    zip_program, msi_program = programs.get(".zip"), programs.get(".msi")
    if not (zip_program and is_signed_pe(zip_program.data)):
        return []
    signed = []
    for ending, program in ((".zip", zip_program), (".msi", msi_program)):
        if program:
            path = pathlib.Path(scratch, f"signed{ending}.exe")
            path.write_bytes(program.data)
            signed.append((f"{packages[ending].name}: {shown(program.name)}", path, is_signed_pe(program.data)))
    if ".msi" in packages:
        signed.append((f"{packages['.msi'].name}: the package", packages[".msi"], is_signed_msi(steps, packages[".msi"])))
    faults = []
    for what, path, carries in signed:
        if not carries:
            faults.append(f"{what} is not signed, though the zip's program is")
        elif fault := signature_fault(steps, what, path, ca_file, tsa_ca_file, at_time):
            faults.append(fault)
    return faults


def check_release(folder, ca_file=None, tsa_ca_file=None, at_time=None, steps=None, within=None):
    """Every fault found in the release FOLDER, each a line naming the file and the entry. Its
    tools run through STEPS (by default with the system's tools alone), and its scratch folder
    is made in WITHIN (by default, the system's)."""
    folder = pathlib.Path(folder)
    if not folder.is_dir():
        return [f"{folder}: not a folder"]
    try:
        files, others = release_files(folder)
    except Unreadable as error:
        return [str(error)]
    faults = [f"{name}: not a regular file" for name in others]
    faults += sums_faults(folder, files)
    faults += foreign_files(folder, files)
    faults += record_faults(folder, files)
    top = sorted(name for name in files if "/" not in name)
    packages = {}
    for ending in PACKAGES:
        found = [name for name in top if name.endswith(ending)]
        if len(found) == 1:
            packages[ending] = files[found[0]]
        else:
            faults.append(f"{folder}: holds {len(found)} {ending} packages, not one" + "".join(
                f", {name}" for name in found))
    sboms = [name for name in top if name.endswith(".cdx.json")]
    built = None
    if len(sboms) != 1:
        faults.append(f"{folder}: holds {len(sboms)} SBOMs (*.cdx.json), not one")
    else:
        try:
            built = sbom_hashes(files[sboms[0]])
        except Unreadable as error:
            faults.append(f"{sboms[0]}: {error}")
        except RecursionError:
            faults.append(f"{sboms[0]}: cannot be read: nested deeper than Python's JSON reader goes")
        except (ValueError, KeyError, TypeError, AttributeError) as error:
            faults.append(f"{sboms[0]}: cannot be read: {error!r}")
    programs = {}
    with tempfile.TemporaryDirectory(dir=within) as scratch:
        steps = steps or Steps(Processes(), None, tool_environment(scratch))
        # What SHA256SUMS's signature says comes first: without it, the sums say nothing.
        faults[:0] = sums_signature_faults(steps, files, ca_file, tsa_ca_file, at_time, scratch)
        for ending, package in packages.items():
            unpacked = pathlib.Path(scratch, ending.strip("."))
            unpacked.mkdir()
            found, programs[ending] = package_faults(steps, package, unpacked, built, version_of(package.name))
            faults += found
        faults += signing_faults(steps, packages, programs, scratch, ca_file, tsa_ca_file, at_time)
        faults += manifest_faults(steps, files, scratch)
        if len(sboms) == 1:
            faults += sbom_faults(files[sboms[0]], readable_record(files)[1], programs, built, scratch)
    return faults


def main(arguments, caller_environment, tool_path=SYSTEM_PATH):
    """tools/check-release; its tools are found in TOOL_PATH, the system's folders (or a test's
    stand-ins)."""
    parser = argparse.ArgumentParser(prog="tools/check-release", description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", help="the release: dist/, or a GitHub release's files")
    parser.add_argument("--ca-file", help="the certificates that the signatures chain to")
    parser.add_argument("--tsa-ca-file", help="the certificates that the time stamps chain to")
    parser.add_argument("--at-time", type=int, metavar="SECONDS",
                        help="verify the signatures as at this time (seconds since 1970), such as after expiry")
    options = parser.parse_args(arguments)
    # Stopped, it ends its tools and removes its scratch folder.
    processes = Processes()
    scratch = pathlib.Path(tempfile.mkdtemp())
    processes.on_stop(lambda _: shutil.rmtree(scratch, ignore_errors=True))
    processes.honour_signals()
    try:
        steps = Steps(processes, None, {**tool_environment(scratch), "PATH": tool_path})
        faults = check_release(options.folder, options.ca_file, options.tsa_ca_file, options.at_time, steps, scratch)
    except Refused as refusal:
        note(str(refusal), command="check-release")
        return 1
    except OSError as error:
        # A file it cannot read, or a full scratch folder: named, not a traceback.
        note(f"stopped: {error}", command="check-release")
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if faults:
        print("\n".join(faults))
        return 1
    print(f"checked {len(PACKAGES)} packages")
    return 0
