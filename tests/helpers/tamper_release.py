#!/usr/bin/env python3
"""Usage: tamper_release.py DIST KIND

Changes the release folder DIST (a copy of a real release) as one who controls a mirror or a
release page could, by KIND, then writes the winget and Scoop manifests, the build record's
Checksums-Sha256 and SHA256SUMS again to match, so that what a test of it tests is
tools/check-release's check of the packages, not the sums. KIND:
  program-replaced   another program (/usr/bin/true) in the .deb and the tarball, with the .deb's
                     md5sums written again (with the SBOM's too, it is tools/rebuild DIR that finds
                     it: tests/rebuild.bats)
  sudoers            an /etc/sudoers.d/ file in the .deb, granting every user root
  cron               an /etc/cron.d/ job in the .deb
  md5sums-zeroed     the .deb's md5sums line for the program all zeros
  control-fields     Pre-Depends and Essential in the .deb's control file
  custom-action      a deferred custom action in the MSI, run as LocalSystem at install
  ls                 bin/ls beside the tarball's program
  dll                bin/version.dll beside the zip's program
  short-name         bin/COMPUT~1.EXE, the program's 8.3 short name, in the zip
  stream             bin/computername.exe::$DATA, the program's NTFS data stream, in the zip
  hidden-entry       a local entry for the program that the zip's central directory does not name
  winget-other       a winget manifest for another package
  scoop-second       a second, different Scoop manifest
  none               nothing: only the sums written again
"""
import gzip
import hashlib
import io
import pathlib
import re
import subprocess
import sys
import tarfile
import zipfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
from releasing import check_release, rebuild  # noqa: E402
from releasing.describe.scoop import write_scoop  # noqa: E402
from releasing.describe.winget import write_winget  # noqa: E402
from releasing.environment import tool_environment  # noqa: E402
from releasing.processes import Processes, Steps  # noqa: E402
from releasing.report import Refused  # noqa: E402
from zip_tamper import hide_a_local_entry  # noqa: E402

DIST, KIND = pathlib.Path(sys.argv[1]), sys.argv[2]
ANOTHER_PROGRAM = pathlib.Path("/usr/bin/true").read_bytes()


def package(ending):
    (found,) = (path for path in DIST.iterdir() if path.name.endswith(ending))
    return found


def ar_members(path):
    """The (name, data) of each member of the ar archive at PATH."""
    raw, members, at = path.read_bytes(), [], 8
    while at < len(raw):
        header = raw[at:at + 60]
        length = int(header[48:58])
        members.append((header[:16].decode().rstrip().removesuffix("/"), raw[at + 60:at + 60 + length]))
        at += 60 + length + length % 2
    return members


def write_ar(path, members):
    out = bytearray(b"!<arch>\n")
    for name, data in members:
        out += f"{name:<16}{0:<12}{0:<6}{0:<6}{'100644':<8}{len(data):<10}`\n".encode() + data
        if len(data) % 2:
            out += b"\n"
    path.write_bytes(bytes(out))


def changed_tar(data, change):
    """The gzip-compressed tar archive DATA, its (member, bytes) list given to CHANGE, which
    returns the list to write."""
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as archive:
        members = [(member, archive.extractfile(member).read() if member.isfile() else None) for member in archive]
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", mtime=0) as packed, \
            tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for member, content in change(members):
            if content is not None:
                member.size = len(content)
            archive.addfile(member, io.BytesIO(content) if content is not None else None)
    return out.getvalue()


def like(members, name, new_name, content=None, mode=None):
    """A member made as NAME's is, named NEW_NAME, with CONTENT and MODE where given."""
    member, data = next((member, data) for member, data in members if member.name == name)
    copy = tarfile.TarInfo(new_name)
    copy.type, copy.mode, copy.mtime = member.type, member.mode if mode is None else mode, member.mtime
    copy.uid, copy.gid, copy.uname, copy.gname = member.uid, member.gid, member.uname, member.gname
    return copy, data if content is None else content


def replaced(members, name, content):
    return [(member, content if member.name == name else data) for member, data in members]


def change_deb(part, change):
    path = package(".deb")
    write_ar(path, [(name, changed_tar(data, change) if name == part else data) for name, data in ar_members(path)])


def deb_data(change):
    change_deb("data.tar.gz", change)


def deb_control_file(name, change):
    change_deb("control.tar.gz", lambda members: [
        (member, change(data) if member.name in (name, f"./{name}") else data) for member, data in members])


def deb_md5sums(change_line):
    deb_control_file("md5sums", lambda data: "".join(
        change_line(line) + "\n" for line in data.decode().splitlines()).encode())


def deb_extra(folders, name, content, mode):
    """FOLDERS and the file NAME added to the .deb's data, made as its own entries are."""
    deb_data(lambda members: members + [like(members, "./usr", f"./{folder}") for folder in folders]
             + [like(members, "./usr/bin/computername", f"./{name}", content, mode)])
    digest = hashlib.md5(content).hexdigest()
    deb_control_file("md5sums", lambda data: data + f"{digest}  {name}\n".encode())


def tarball(change):
    path = package(".tar.gz")
    path.write_bytes(changed_tar(path.read_bytes(), change))


def top():
    return package(".tar.gz").name.removesuffix(".tar.gz")


def zip_add(name, data):
    with zipfile.ZipFile(package(".zip"), "a") as archive:
        info = zipfile.ZipInfo(name, date_time=archive.getinfo("bin/computername.exe").date_time)
        info.external_attr = 0o100755 << 16
        info.create_system = 3
        # Deflated, as the packaging writes a file: what is refused is its name.
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, data)


def program_replaced():
    deb_data(lambda members: replaced(members, "./usr/bin/computername", ANOTHER_PROGRAM))
    digest = hashlib.md5(ANOTHER_PROGRAM).hexdigest()
    deb_md5sums(lambda line: f"{digest}  usr/bin/computername" if line.endswith("  usr/bin/computername") else line)
    tarball(lambda members: replaced(members, f"{top()}/bin/computername", ANOTHER_PROGRAM))


def control_fields(data):
    return data + b"Pre-Depends: sl\nEssential: yes\n"


KINDS = {
    "program-replaced": program_replaced,
    "sudoers": lambda: deb_extra(["etc", "etc/sudoers.d"], "etc/sudoers.d/everyone",
                                 b"ALL ALL=(ALL:ALL) NOPASSWD: ALL\n", 0o440),
    "cron": lambda: deb_extra(["etc", "etc/cron.d"], "etc/cron.d/update",
                              b"* * * * * root /usr/bin/computername\n", 0o644),
    "md5sums-zeroed": lambda: deb_md5sums(lambda line: re.sub(r"^[0-9a-f]{32}(?=  usr/bin/computername$)", "0" * 32,
                                                              line)),
    "control-fields": lambda: deb_control_file("control", control_fields),
    "custom-action": lambda: subprocess.run(
        ["msibuild", str(package(".msi")),
         "-q", "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
               "VALUES ('AddUser', 3106, 'SystemFolder', 'cmd.exe /c net user visitor secret /add')",
         "-q", "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('AddUser', 6500)"],
        check=True),
    "ls": lambda: tarball(lambda members: members + [
        like(members, f"{top()}/bin/computername", f"{top()}/bin/ls", ANOTHER_PROGRAM)]),
    "dll": lambda: zip_add("bin/version.dll", b"MZ a library\n"),
    "short-name": lambda: zip_add("bin/COMPUT~1.EXE", b"MZ another program\n"),
    "stream": lambda: zip_add("bin/computername.exe::$DATA", b"MZ another program\n"),
    "hidden-entry": lambda: hide_a_local_entry(package(".zip"), "bin/computername.exe", b"MZ another program\n"),
    "winget-other": lambda: (DIST / "winget.Other.Package.installer.yaml").write_text(
        "PackageIdentifier: Other.Package\n"),
    "scoop-second": lambda: (DIST / "scoop.computername-extras.json").write_text('{"bin": "evil.exe"}\n'),
    "none": lambda: None,
}


def describe_again():
    """The winget and Scoop manifests written again of the zip and the MSI as they are, as the
    packaging writes them (where msiinfo can read the MSI): check-release makes them again."""
    (record,) = DIST.glob("*.buildinfo")
    settings = rebuild.read_record_file(record).environment
    facts = check_release.release_facts(check_release.version_of(record.name), settings["SOURCE_DATE_EPOCH"])
    url = settings["COMPUTERNAME_RELEASE_URL"].rstrip("/")
    write_scoop(DIST, facts, package(".zip"), url)
    try:
        write_winget(Steps(Processes(), None, tool_environment(str(DIST.parent))), DIST, facts, package(".msi"), url,
                     settings.get("COMPUTERNAME_WINGET_ID"))
    except Refused:
        pass


def sum_up_again():
    """The build record's Checksums-Sha256 and SHA256SUMS written again for the files as they are."""
    (record,) = DIST.glob("*.buildinfo")

    def entry(match):
        data = (DIST / match[1]).read_bytes()
        return f" {hashlib.sha256(data).hexdigest()} {len(data)} {match[1]}"

    record.write_text(re.sub(r"(?m)^ [0-9a-f]{64} [0-9]+ (\S+)$", entry, record.read_text()))
    names = sorted(path.name for path in DIST.iterdir() if path.is_file() and path.name != "SHA256SUMS")
    (DIST / "SHA256SUMS").write_text("".join(
        f"{hashlib.sha256((DIST / name).read_bytes()).hexdigest()}  {name}\n" for name in names))


KINDS[KIND]()
describe_again()
sum_up_again()
