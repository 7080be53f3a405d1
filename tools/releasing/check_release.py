"""Checks a release folder, as dist/ holds it or flat as a GitHub release does, for anyone who
downloads one.

    tools/check-release DIR [--ca-file FILE] [--tsa-ca-file FILE]

SHA256SUMS names every file and each sum holds; the release holds the four packages, the SBOM,
the build record and the manifests, and nothing else; in each package exactly one program, a
regular file with the SBOM's hash, no entry named or linked out of the package, none with
another name for unzip, none setuid, setgid, sticky or writable by others than its owner, none
owned by another than root, and in the .deb no maintainer script; in a signed release, every
signature verifies. Its tools run as a part of the verify step.
"""
import argparse
import dataclasses
import hashlib
import io
import json
import pathlib
import posixpath
import re
import shutil
import stat
import struct
import tarfile
import tempfile
import zipfile
import zlib

from .describe.common import sha256
from .environment import SYSTEM_PATH, tool_environment
from .facts import PACKAGES as RELEASE_PACKAGES, RELEASE_FILES, SUMS
from .processes import Failed, Processes, Steps
from .report import Refused, note

# What each package's program is, by the SBOM's name for it.
PACKAGES = {package.ending: package.program for package in RELEASE_PACKAGES}
# What the .deb's control archive holds: nothing that dpkg would run.
CONTROL_FILES = {"control", "md5sums"}
# Info-ZIP's Unicode Path extra field: a name that unzip writes the entry as, in place of its own.
UNICODE_PATH = 0x7075
# What Windows runs by name alone: PATHEXT as it comes.
RUNNABLE_ENDINGS = {".com", ".exe", ".bat", ".cmd", ".vbs", ".vbe", ".js", ".jse", ".wsf", ".wsh",
                    ".msc", ".cpl"}
# How programs begin: ELF, PE (and DOS), scripts.
PROGRAM_MAGIC = (b"\x7fELF", b"MZ", b"#!")
# Where a link's target is read from a link that leads to another: as far as the kernel goes.
MOST_LINKS_FOLLOWED = 40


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


def tar_entries(stream):
    try:
        with tarfile.open(fileobj=stream, mode="r|*") as archive:
            for member in archive:
                owner = (member.uid, member.gid, member.uname, member.gname)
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
    except (tarfile.TarError, EOFError, OSError) as error:
        raise Unreadable(error) from error


def deb_archive(steps, path, part):
    """The entries of the .deb's data (--fsys-tarfile) or control (--ctrl-tarfile) archive."""
    return list(tar_entries(io.BytesIO(run_tool(steps, ["dpkg-deb", part, str(path)], binary=True))))


def deb_entries(steps, path, _):
    return deb_archive(steps, path, "--fsys-tarfile")


def control_faults(steps, package):
    """The .deb's control archive: control and md5sums, regular files, and nothing that dpkg
    runs (preinst, postinst, prerm, postrm, config, triggers...)."""
    try:
        entries = deb_archive(steps, package, "--ctrl-tarfile")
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
    with open(path, "rb") as stream:
        return list(tar_entries(stream))


def zip_entries(_, path, _scratch):
    try:
        with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
            entries = []
            for info in archive.infolist():
                mode = stat.S_IMODE(info.external_attr >> 16)
                name, second_name = unzip_names(info, local_extra(raw, info))
                names = {"name": name, "stored_name": info.filename, "second_name": second_name}
                # A link is what its mode says, whatever system made the zip.
                if stat.S_ISLNK(info.external_attr >> 16):
                    entries.append(Entry(kind="link", target=archive.read(info).decode(errors="replace"), **names))
                elif info.is_dir():
                    entries.append(Entry(kind="folder", mode=mode, **names))
                else:
                    entries.append(Entry(kind="file", data=archive.read(info), mode=mode, **names))
            return entries
    except (zipfile.BadZipFile, OSError, EOFError, NotImplementedError, struct.error) as error:
        raise Unreadable(error) from error


def local_extra(raw, info):
    """The extra fields of the entry's local header, which unzip reads as well as the central
    directory's."""
    raw.seek(info.header_offset)
    header = raw.read(30)
    if len(header) != 30 or header[:4] != b"PK\3\4":
        raise zipfile.BadZipFile(f"{info.filename} has no local header")
    name_length, extra_length = struct.unpack_from("<HH", header, 26)
    raw.seek(name_length, 1)
    return raw.read(extra_length)


def extra_fields(extra):
    """The (header id, data) of each extra field in EXTRA."""
    fields = []
    while len(extra) >= 4:
        header_id, size = struct.unpack_from("<HH", extra)
        fields.append((header_id, extra[4:4 + size]))
        extra = extra[4 + size:]
    return fields


def unzip_names(info, local):
    """The name that unzip writes the entry as, and the name of its Unicode Path field, if any:
    unzip takes that one where the field's version is 1 and it holds the stored name's CRC-32."""
    stored = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
    name, second_name = info.filename, ""
    for header_id, data in extra_fields(info.extra) + extra_fields(local):
        if header_id == UNICODE_PATH:
            second_name = data[5:].decode("utf-8", errors="replace")
            if len(data) >= 5 and data[0] == 1 and struct.unpack_from("<I", data, 1)[0] == zlib.crc32(stored):
                name = second_name
    return name, second_name


def msi_table(steps, path, table):
    """The rows of an MSI's table, as lists of columns (msiinfo's first three lines are its
    header)."""
    exported = run_tool(steps, ["msiinfo", "export", str(path), table])
    return [line.split("\t") for line in exported.splitlines()[3:]]


def msi_long_name(column):
    """The installed name of a File or Directory row: the target's long name."""
    return column.split(":")[0].split("|")[-1]


def msi_entries(steps, path, scratch):
    """The MSI's files, named from its tables before anything is extracted, so that a name
    leading elsewhere is found rather than written there."""
    folders = {row[0]: (row[1], msi_long_name(row[2])) for row in msi_table(steps, path, "Directory")}
    component_folders = {row[0]: row[2] for row in msi_table(steps, path, "Component")}
    names = []
    for row in msi_table(steps, path, "File"):
        parts, folder, seen = [msi_long_name(row[2])], component_folders.get(row[1], ""), set()
        while folder in folders and folder not in seen:
            seen.add(folder)
            parent, name = folders[folder]
            # The root's name is where it is installed from; "." is the parent folder itself.
            if parent and parent != folder and name != ".":
                parts.insert(0, name)
            folder = parent
        names.append("/".join(parts))
    if any(name_faults(name) for name in names):
        return [Entry(name, "file") for name in names]
    extracted = pathlib.Path(scratch, "msi")
    extracted.mkdir()
    run_tool(steps, ["msiextract", "-C", str(extracted), str(path)])
    entries = []
    for name in names:
        file = extracted / name
        if file.is_symlink() or not file.is_file():
            raise Unreadable(f"msiextract gives no file for {name}")
        entries.append(Entry(name, "file", file.read_bytes()))
    return entries


def run_tool(steps, command, binary=False):
    """What COMMAND writes; Unreadable where it fails, or is not installed."""
    try:
        return steps.output("verify", command, binary=binary)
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


def package_faults(steps, package, scratch, built):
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
    if ending == ".deb":
        faults += control_faults(steps, package)
    program = programs[0] if len(programs) == 1 and programs[0].kind == "file" else None
    return faults, program


def ancestors(name):
    parts = name.split("/")
    return ["/".join(parts[:count]) for count in range(1, len(parts))]


def release_files(folder):
    """Every file of FOLDER by its name there, and the names of what is neither file nor folder."""
    files, others = {}, []
    for path in sorted(folder.rglob("*")):
        name = path.relative_to(folder).as_posix()
        if path.is_symlink() or not (path.is_file() or path.is_dir()):
            others.append(name)
        elif path.is_file():
            files[name] = path
    return files, others


def sums_faults(folder, files):
    """SHA256SUMS: every file it names holds that sum, found as named or flat (winget/X.yaml
    as winget.X.yaml), and it names every file there is but itself."""
    if SUMS not in files:
        return [f"{SUMS}: missing"]
    faults, named = [], set()
    for number, line in enumerate(files[SUMS].read_bytes().decode(errors="replace").splitlines(), 1):
        match = re.fullmatch(r"([0-9a-f]{64}) [ *](.+)", line)
        if not match:
            faults.append(f"{SUMS}: line {number} is not a SHA-256 and a file's name")
            continue
        digest, name = match.groups()
        found = next((candidate for candidate in (name, name.replace("/", ".")) if candidate in files), None)
        if found is None or found == SUMS:
            faults.append(f"{SUMS}: names {name}, which the release does not hold")
            continue
        named.add(found)
        if sha256(files[found]) != digest:
            faults.append(f"{SUMS}: {found} does not have the SHA-256 it gives")
    faults += [f"{SUMS}: does not name {name}" for name in files if name not in named and name != SUMS]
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


def sbom_hashes(sbom):
    """The SHA-256 of each program the SBOM names, by its name."""
    return {component["name"]: digest["content"]
            for component in json.loads(sbom.read_text())["components"] if component["type"] == "application"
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
        status, output = 0, steps.output("verify", command + ["-in", str(path)], merged=True)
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
    files, others = release_files(folder)
    faults = [f"{name}: not a regular file" for name in others]
    faults += sums_faults(folder, files)
    faults += foreign_files(folder, files)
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
        except (ValueError, KeyError, TypeError) as error:
            faults.append(f"{sboms[0]}: cannot be read: {error!r}")
    programs = {}
    with tempfile.TemporaryDirectory(dir=within) as scratch:
        steps = steps or Steps(Processes(), None, tool_environment(scratch))
        for ending, package in packages.items():
            unpacked = pathlib.Path(scratch, ending.strip("."))
            unpacked.mkdir()
            found, programs[ending] = package_faults(steps, package, unpacked, built)
            faults += found
        faults += signing_faults(steps, packages, programs, scratch, ca_file, tsa_ca_file, at_time)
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
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if faults:
        print("\n".join(faults))
        return 1
    print(f"checked {len(PACKAGES)} packages")
    return 0
