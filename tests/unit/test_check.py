"""tools/check-release's checks, each shown by a small release made here, then tampered with as
a faulty build or an attacker could: every fault named by the line the check gives for it."""
import hashlib
import io
import json
import os
import pathlib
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
import zipfile
import zlib

from releasing.check_release import check_release
from releasing.environment import tool_environment
from releasing.processes import Processes, Steps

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
WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="7f2c1d52-0c55-4d7e-9a55-0d1a3e2b7c01" UpgradeCode="7f2c1d52-0c55-4d7e-9a55-0d1a3e2b7c02"
           Name="computername" Version="1.0.0" Language="1033" Manufacturer="test">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="files.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="computername">
          <Component Id="Program" Guid="7f2c1d52-0c55-4d7e-9a55-0d1a3e2b7c03" Win64="yes">
            {files}
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Program"/></Feature>
  </Product>
</Wix>
"""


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
        self.deb = [file("usr/bin/computername", LINUX_PROGRAM, 0o755),
                    file("usr/share/doc/computername/copyright", b"MIT\n"),
                    file("usr/share/lintian/overrides/computername", b"computername: a-tag\n"),
                    file("usr/share/man/man1/computername.1.gz", b"manual\n")]
        self.tarball = [file(f"{TOP}/bin/computername", LINUX_PROGRAM, 0o755),
                        file(f"{TOP}/share/doc/computername/copyright", b"MIT\n"),
                        file(f"{TOP}/share/lintian/overrides/computername", b"computername: a-tag\n")]
        self.zip = [file("LICENSE.txt", b"MIT\n"), {"name": "bin/", "kind": "folder"},
                    file("bin/computername.exe", WINDOWS_PROGRAM, 0o755)]
        self.msi = [file("computername.exe", WINDOWS_PROGRAM), file("LICENSE.txt", b"MIT\n")]
        self.built = {"computername": LINUX_PROGRAM, "computername.exe": WINDOWS_PROGRAM}
        # The .deb's control files beside control, by name: (data, mode).
        self.deb_control = {"md5sums": (b"0123456789abcdef0123456789abcdef  usr/bin/computername\n", 0o644)}
        self.others = {"computername-1.0.buildinfo": b"Format: 1.0\n",
                       "winget/Example.Computername.installer.yaml": b"PackageIdentifier: x\n"}
        self.left_out = set()
        self.sign_msi = None

    def write(self, folder):
        folder.mkdir()
        writers = {DEB: lambda path: write_deb(path, self.deb, self.deb_control),
                   TARBALL: lambda path: write_tarball(path, self.tarball),
                   ZIP: lambda path: write_zip(path, self.zip), MSI: lambda path: write_msi(path, self.msi)}
        for name, write in writers.items():
            if name not in self.left_out:
                write(folder / name)
        if self.sign_msi:
            self.sign_msi(folder / MSI)
        components = [{"type": "application", "name": name,
                       "hashes": [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}]}
                      for name, data in self.built.items()]
        (folder / "computername-1.0.cdx.json").write_text(json.dumps({"components": components}))
        for name, data in self.others.items():
            (folder / name).parent.mkdir(exist_ok=True)
            (folder / name).write_bytes(data)
        # As the release writes it.
        files = sorted(path.relative_to(folder).as_posix() for path in folder.rglob("*") if path.is_file())
        (folder / "SHA256SUMS").write_text("".join(
            f"{hashlib.sha256((folder / name).read_bytes()).hexdigest()}  {name}\n" for name in files))
        return folder


def write_deb(path, entries, control_files):
    with tempfile.TemporaryDirectory() as tree:
        tree = pathlib.Path(tree)
        (tree / "DEBIAN").mkdir()
        (tree / "DEBIAN/control").write_text("Package: computername\nVersion: 1.0\nArchitecture: amd64\n"
                                             "Maintainer: A Tester <t@example.org>\nDescription: a test\n")
        (tree / "DEBIAN/control").chmod(0o644)
        for name, (data, mode) in control_files.items():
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
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", tree, path], check=True, capture_output=True)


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
                info.external_attr = (stat.S_IFREG | entry["mode"]) << 16
                archive.writestr(info, entry["data"])


def write_msi(path, entries):
    with tempfile.TemporaryDirectory() as stage:
        for entry in entries:
            pathlib.Path(stage, entry["name"]).write_bytes(entry["data"])
        files = "\n".join(f'<File Id="file{number}" Source="{entry["name"]}"/>'
                          for number, entry in enumerate(entries))
        pathlib.Path(stage, "test.wxs").write_text(WXS.format(files=files))
        subprocess.run(["wixl", "--arch", "x64", "-o", path, "test.wxs"], cwd=stage, check=True, capture_output=True)


def append(path, text):
    with path.open("a") as file:
        file.write(text)


def missing_tools(*tools):
    return [tool for tool in tools if not shutil.which(tool)]


class OneOf:
    """An expected line that the check gives in any of these wordings."""

    def __init__(self, *lines):
        self.lines = lines

    def format(self, **fields):
        return OneOf(*(line.format(**fields) for line in self.lines))

    def __eq__(self, given):
        return given in self.lines

    def __repr__(self):
        return " or ".join(map(repr, self.lines))


# Each row: what the fault is, how it is made, and the lines the check gives for it ({folder} is
# the release's folder). No row but the first fails with another; each is on its own.
ROWS = [
    ("a second, different program in the .deb's sbin",
     lambda r: r.deb.append(file("usr/sbin/computername", LINUX_PROGRAM + b"changed", 0o755)),
     [f"{DEB}: usr/sbin/computername is not the program the SBOM names",
      f"{DEB}: holds 2 programs, not one, usr/bin/computername, usr/sbin/computername"]),
    ("a tarball entry above the package, named as the program",
     lambda r: r.tarball.append(file("../../etc/cron.d/computername", LINUX_PROGRAM, 0o755)),
     [f"{TARBALL}: ../../etc/cron.d/computername has a .. in its name",
      f"{TARBALL}: holds 2 programs, not one, {TOP}/bin/computername, ../../etc/cron.d/computername"]),
    ("a tarball entry with an absolute name",
     lambda r: r.tarball.append(file("/usr/local/bin/computername2", LINUX_PROGRAM, 0o755)),
     [f"{TARBALL}: /usr/local/bin/computername2 has an absolute name"]),
    ("a hard link out of the package, named from the archive's root",
     lambda r: r.tarball.append(link(f"{TOP}/share/doc/computername/x", "../../../../etc/shadow", "hard link")),
     [f"{TARBALL}: {TOP}/share/doc/computername/x is a hard link to ../../../../etc/shadow, outside the package"]),
    ("a hard link within the package, named from the archive's root",
     lambda r: r.tarball.append(link(f"{TOP}/share/doc/computername/x", f"{TOP}/share/doc/computername/copyright",
                                     "hard link")),
     []),
    ("a link to a hard link",
     lambda r: r.tarball.extend([link(f"{TOP}/share/doc/computername/x", f"{TOP}/share/doc/computername/copyright",
                                      "hard link"), link(f"{TOP}/share/doc/computername/y", "x")]),
     []),
    ("a hard link in the .deb, as dpkg-deb writes it",
     lambda r: r.deb.append(link("usr/share/doc/computername/x", "usr/share/doc/computername/copyright", "hard link")),
     []),
    ("a hard link named as the program",
     lambda r: r.tarball.append(link(f"{TOP}/bin/computername.cmd", f"{TOP}/share/doc/computername/copyright",
                                     "hard link")),
     [f"{TARBALL}: {TOP}/bin/computername.cmd is a hard link to {TOP}/share/doc/computername/copyright, "
      "not the program",
      f"{TARBALL}: holds 2 programs, not one, {TOP}/bin/computername, {TOP}/bin/computername.cmd"]),
    ("a Windows name with a backslash beside the zip's program",
     lambda r: r.zip.append(file("bin\\computername.exe", WINDOWS_PROGRAM, 0o755)),
     [f"{ZIP}: bin\\computername.exe has a \\ in its name",
      f"{ZIP}: holds 2 programs, not one, bin/computername.exe, bin\\computername.exe"]),
    ("a .com beside the zip's program",
     lambda r: r.zip.append(file("bin/computername.com", WINDOWS_PROGRAM, 0o755)),
     [f"{ZIP}: holds 2 programs, not one, bin/computername.exe, bin/computername.com"]),
    ("a program named as Windows reads it: no case, no trailing dot or space",
     lambda r: r.zip.append(file("Tools/ComputerName.BAT. ", b"@echo off\r\n")),
     [f"{ZIP}: Tools/ComputerName.BAT.  is not the program the SBOM names",
      f"{ZIP}: holds 2 programs, not one, bin/computername.exe, Tools/ComputerName.BAT. "]),
    ("an absolute link in the .deb",
     lambda r: r.deb.append(link("usr/share/doc/computername/notes", "/etc/passwd")),
     [f"{DEB}: usr/share/doc/computername/notes is a link to /etc/passwd, an absolute path"]),
    ("an absolute link in the zip, which its mode alone says, made on another system",
     lambda r: r.zip.append(dict(link("notes", "/etc/passwd"), system=0)),
     [f"{ZIP}: notes is a link to /etc/passwd, an absolute path"]),
    ("the tarball's program a link (program-is-a-link)",
     lambda r: r.tarball.__setitem__(0, link(f"{TOP}/bin/computername", "/build/release/computername")),
     [f"{TARBALL}: {TOP}/bin/computername is a link to /build/release/computername, an absolute path",
      f"{TARBALL}: {TOP}/bin/computername is a link to /build/release/computername, not the program"]),
    ("the zip's program not the one built (another-program)",
     lambda r: r.zip.__setitem__(2, file("bin/computername.exe", WINDOWS_PROGRAM + b"\0", 0o755)),
     [f"{ZIP}: bin/computername.exe is not the program the SBOM names"]),
    ("the MSI's program not the one built",
     lambda r: r.msi.__setitem__(0, file("computername.exe", WINDOWS_PROGRAM + b"\0")),
     [f"{MSI}: computername/computername.exe is not the program the SBOM names"]),
    ("a script beside the MSI's program",
     lambda r: r.msi.append(file("computername.cmd", b"@echo off\r\n")),
     [f"{MSI}: computername/computername.cmd is not the program the SBOM names",
      f"{MSI}: holds 2 programs, not one, computername/computername.exe, computername/computername.cmd"]),
    ("the Linux program in the zip, under the Windows name",
     lambda r: r.zip.__setitem__(2, file("bin/computername.exe", LINUX_PROGRAM, 0o755)),
     [f"{ZIP}: bin/computername.exe is not the program the SBOM names"]),
    ("a relative link out of the .deb (link-outside)",
     lambda r: r.deb.append(link("usr/share/doc/computername/notes", "../../../../../etc/passwd")),
     [f"{DEB}: usr/share/doc/computername/notes is a link to ../../../../../etc/passwd, outside the package"]),
    ("a link to a file of the system's, not the package's",
     lambda r: r.deb.append(link("usr/share/doc/computername/notes", "../../../../etc/passwd")),
     [f"{DEB}: usr/share/doc/computername/notes is a link to ../../../../etc/passwd, "
      "which the package does not hold"]),
    ("a link placed outside the package (link-placed-outside)",
     lambda r: r.tarball.append(link("../notes", "notes")),
     [f"{TARBALL}: ../notes has a .. in its name"]),
    ("a link that leads out through another link",
     lambda r: r.tarball.extend([link(f"{TOP}/share/up", "../.."), link(f"{TOP}/share/doc/notes", "../up/../etc/passwd")]),
     [f"{TARBALL}: {TOP}/share/doc/notes is a link to ../up/../etc/passwd, outside the package"]),
    ("an entry placed through a link",
     lambda r: r.tarball.extend([link(f"{TOP}/share/out", "doc"), file(f"{TOP}/share/out/x", b"x\n")]),
     [f"{TARBALL}: {TOP}/share/out/x lies under the link {TOP}/share/out, not in a folder"]),
    ("a link within the package",
     lambda r: r.tarball.append(link(f"{TOP}/share/doc/computername/LICENSE", "copyright")),
     []),
    ("the lintian override made executable",
     lambda r: r.deb.__setitem__(2, file("usr/share/lintian/overrides/computername", b"x\n", 0o755)),
     [f"{DEB}: usr/share/lintian/overrides/computername is not the program the SBOM names",
      f"{DEB}: holds 2 programs, not one, usr/bin/computername, usr/share/lintian/overrides/computername"]),
    ("a program placed where the lintian override is, not executable",
     lambda r: r.tarball.__setitem__(2, file(f"{TOP}/share/lintian/overrides/computername", LINUX_PROGRAM)),
     [f"{TARBALL}: holds 2 programs, not one, {TOP}/bin/computername, {TOP}/share/lintian/overrides/computername"]),
    ("no program in the tarball",
     lambda r: r.tarball.pop(0),
     [f"{TARBALL}: holds 0 programs, not one"]),
    ("a release folder without its MSI",
     lambda r: r.left_out.add(MSI),
     ["{folder}: holds 0 .msi packages, not one"]),
    ("a release folder without its .deb",
     lambda r: r.left_out.add(DEB),
     ["{folder}: holds 0 .deb packages, not one"]),
    ("a zip entry that unzip writes as the program, by its Unicode Path field",
     lambda r: r.zip.append(dict(file("x.txt", b"MZ not the program\n"),
                                 extra=unicode_path("x.txt", "bin/computername.exe"))),
     # The zip refused, its entry named: by the name it is stored under where Python's zipfile
     # leaves the field unread (3.11), by the field's where zipfile takes it (3.12 and later).
     [OneOf(*(f"{ZIP}: {name} carries a second name, bin/computername.exe, in an Info-ZIP Unicode Path field"
              for name in ("x.txt", "bin/computername.exe"))),
      f"{ZIP}: bin/computername.exe is not the program the SBOM names",
      f"{ZIP}: holds 2 programs, not one, bin/computername.exe, bin/computername.exe"]),
    ("a Unicode Path field that unzip would not take, for the CRC-32 of another name",
     lambda r: r.zip.append(dict(file("x.txt", b"notes\n"), extra=unicode_path("y.txt", "../notes.txt"))),
     [f"{ZIP}: x.txt carries a second name, ../notes.txt, in an Info-ZIP Unicode Path field"]),
    ("a postinst, which dpkg runs as root",
     lambda r: r.deb_control.__setitem__("postinst", (b"#!/bin/sh\ntouch /tmp/ran\n", 0o755)),
     [f"{DEB}: control archive: postinst is not control or md5sums, the only files it may hold"]),
    ("triggers, which dpkg acts on",
     lambda r: r.deb_control.__setitem__("triggers", (b"interest-noawait /usr/bin\n", 0o644)),
     [f"{DEB}: control archive: triggers is not control or md5sums, the only files it may hold"]),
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
      f"{TARBALL}: {TOP}/share is owned by admin:0 (0:0), not root:root (0:0)"]),
    ("the zip's folder writable by all",
     lambda r: r.zip.__setitem__(1, {"name": "bin/", "kind": "folder", "mode": 0o777}),
     [f"{ZIP}: bin/ has mode 0777: writable by its group, writable by others"]),
    ("files beside the release's, named in SHA256SUMS",
     lambda r: r.others.update({"setup.exe": b"MZ\n", "scoop/computername.exe": b"MZ\n"}),
     ["scoop/computername.exe: not a file that a release holds", "setup.exe: not a file that a release holds"]),
    ("a build record of another version",
     lambda r: r.others.update({"computername-2.0.buildinfo": b"Format: 1.0\n"}),
     ["{folder}: holds the files of more than one version, 1.0, 2.0"]),
    ("the scoop manifest beside the winget one",
     lambda r: r.others.update({"scoop/computername.json": b"{}\n"}),
     []),
]


class Releases(unittest.TestCase):
    """Releases written afresh for each row, in a scratch folder, with the tools that NEEDS names."""
    NEEDS = ("dpkg-deb", "wixl", "msiinfo", "msiextract")

    def setUp(self):
        missing = missing_tools(*self.NEEDS)
        if missing:
            self.skipTest(f"needs {', '.join(missing)}")
        self.scratch = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.scratch)


class TamperedReleases(Releases):
    def test_the_rows_need_no_signing_tools(self):
        # Those are SignedReleases': where the unsigned rows needed them too, every row would skip
        # on a machine without them.
        self.assertEqual(set(self.NEEDS) & {"osslsigncode", "openssl"}, set())
        self.assertNotIn("test_each_signature", dir(self))

    def test_the_release_as_built_passes(self):
        self.assertEqual(check_release(Release().write(self.scratch / "dist")), [])

    def test_each_fault_is_named(self):
        for fault, tamper, expected in ROWS:
            with self.subTest(fault):
                release = Release()
                tamper(release)
                folder = release.write(self.scratch / f"row{ROWS.index((fault, tamper, expected))}")
                self.assertEqual(check_release(folder), [line.format(folder=folder) for line in expected])

    def test_sha256sums(self):
        """SHA256SUMS changed after the release was made, in either layout."""
        flat = self.flat(Release().write(self.scratch / "dist"))
        self.assertEqual(check_release(flat), [])
        cases = [
            ("a changed byte", "dist", lambda f: (f / "computername-1.0.buildinfo").write_bytes(b"Format: 1.1\n"),
             ["SHA256SUMS: computername-1.0.buildinfo does not have the SHA-256 it gives"]),
            ("a changed byte, flat", "flat",
             lambda f: (f / "winget.Example.Computername.installer.yaml").write_bytes(b"changed\n"),
             ["SHA256SUMS: winget.Example.Computername.installer.yaml does not have the SHA-256 it gives"]),
            ("a file it does not name", "dist", lambda f: (f / "winget/extra.yaml").write_bytes(b""),
             ["SHA256SUMS: does not name winget/extra.yaml"]),
            ("a file it does not name, flat", "flat", lambda f: (f / "extra.txt").write_bytes(b""),
             ["SHA256SUMS: does not name extra.txt", "extra.txt: not a file that a release holds"]),
            ("a file it names gone", "dist", lambda f: (f / "computername-1.0.buildinfo").unlink(),
             ["SHA256SUMS: names computername-1.0.buildinfo, which the release does not hold"]),
            ("a name leading out of the folder", "dist",
             lambda f: append(f / "SHA256SUMS", f"{'0' * 64}  ../SHA256SUMS\n"),
             ["SHA256SUMS: names ../SHA256SUMS, which the release does not hold"]),
            ("a line that is no sum", "dist", lambda f: append(f / "SHA256SUMS", "computername.exe\n"),
             ["SHA256SUMS: line 8 is not a SHA-256 and a file's name"]),
            ("no SHA256SUMS", "flat", lambda f: (f / "SHA256SUMS").unlink(), ["SHA256SUMS: missing"]),
            ("a link in the folder", "dist", lambda f: (f / "notes").symlink_to("/etc/passwd"),
             ["notes: not a regular file"]),
        ]
        for number, (fault, layout, tamper, expected) in enumerate(cases):
            with self.subTest(fault):
                folder = Release().write(self.scratch / f"sums{number}")
                if layout == "flat":
                    folder = self.flat(folder)
                tamper(folder)
                self.assertEqual(check_release(folder), expected)

    def flat(self, dist):
        """DIST as a GitHub release holds it, through tools/release-assets."""
        assets = dist.with_name(dist.name + "-assets")
        release_assets = pathlib.Path(__file__).resolve().parents[2] / "tools/release-assets"
        subprocess.run([release_assets, dist, assets], check=True)
        return assets

    def test_a_package_that_cannot_be_read(self):
        folder = Release().write(self.scratch / "dist")
        tarball = folder / TARBALL
        tarball.write_bytes(tarball.read_bytes()[:40])
        sums_fault, unreadable = check_release(folder)
        self.assertEqual(sums_fault, f"SHA256SUMS: {TARBALL} does not have the SHA-256 it gives")
        self.assertRegex(unreadable, f"^{TARBALL}: cannot be read: .+")

    def test_a_machine_without_the_tools_that_read_packages(self):
        folder = Release().write(self.scratch / "dist")
        nothing = Steps(Processes(), None, {**tool_environment(self.scratch), "PATH": str(self.scratch / "nothing")})
        self.assertEqual(check_release(folder, steps=nothing), [f"{DEB}: cannot be read: dpkg-deb is not installed",
                                                                f"{MSI}: cannot be read: msiinfo is not installed"])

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
        return release

    def test_each_signature(self):
        exe_in_zip, exe_in_msi, msi = (f"{ZIP}: bin/computername.exe", f"{MSI}: computername/computername.exe",
                                       f"{MSI}: the package")
        changed = bytearray(self.signed_program)
        changed[0x200] ^= 1
        cases = [
            ("signed, against its certificate", lambda r: None, self.certificate, []),
            ("signed, against the system's certificates", lambda r: None, None,
             [f"{what}: the signature does not verify (self-signed certificate)" for what in (exe_in_zip, exe_in_msi, msi)]),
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


if __name__ == "__main__":
    unittest.main()
