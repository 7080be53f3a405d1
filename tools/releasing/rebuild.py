"""tools/rebuild RECORD: the release that RECORD (a release's computername-VERSION.buildinfo)
describes, made again here and compared with it. tools/rebuild DIR: the same from the record in
DIR, a downloaded release (as dist/ holds it, or flat), whose every package is then compared
with the one made here, byte for byte (a signed one without its signatures).

The record is data that one downloads, so it is read, never run: each line must be one of the
fields known here, in the shape it is written in, or the rebuild stops before it has done
anything, naming the line. Then, stopping at the first failure, the rebuild checks that the
source it is part of is the one the record names, installs the recorded versions of the
packages that made the release (as root; otherwise it names them), runs tools/release with the
recorded settings alone, and compares each package in dist/ with the record's SHA-256.
"""
import dataclasses
import datetime
import hashlib
import os
import pathlib
import re
import shlex
import shutil
import stat
import struct
import tempfile
import zipfile
import zlib

from .describe.build_record import RELEASE_PACKAGES
from . import check_release
from .describe.common import sha256
from . import report
from .environment import network_of, tool_environment
from .facts import SETTINGS, SIGNING_TOOLS, TIMESTAMP_TOOLS
from .processes import Failed, Processes, Steps
from .release_files import recorded_names
from .report import Refused
from .settings import SHOWN_CHARACTERS
from .source import GIT, LEFT_BY_BUILDS
from .toolchain import PACKAGES as RELEASE_TOOLS, READ_WHERE_INSTALLED
from .tree_hash import tree_hash

PROJECT = pathlib.Path(__file__).resolve().parents[2]

# Debian's rules: a package's name (with the architecture that dpkg-query adds for some), and a
# version, [epoch:]upstream[-revision], whose upstream part holds a hyphen only with a revision:
# so it ends in no hyphen. Written so that matching takes time linear in the line's length.
PACKAGE = r"[a-z0-9][a-z0-9+.-]+(?::[a-z0-9-]+)?"
VERSION = r"(?:[0-9]+:)?[0-9](?:[A-Za-z0-9.+~-]*[A-Za-z0-9.+~])?"
HASH = r"[0-9a-f]{40}"
# A file's size, in digits: a release's files are far smaller than 10 GB.
SIZE_DIGITS = 10
# A file's name in Checksums-Sha256: a package's, the SBOM's, or a manifest's in its folder,
# which a winget identifier names (any characters but white space, control characters and
# \\/:*?"<>|, of which none leads out of the folder).
FILE_NAME = r"[^\s\\/:*?\"<>|\x00-\x1f.][^\s\\/:*?\"<>|\x00-\x1f]*"
# The fields of one line, each with the shape of its value.
SINGLE_FIELDS = {
    "Format": r"1\.0",
    "Source": r"computername",
    "Version": VERSION,
    "Build-Origin": r"Debian",
    "Build-Architecture": r"[a-z0-9-]+",
    "X-Debian-Release": r"[0-9]+(?:\.[0-9]+)*",
    "X-Commit": HASH,
    "X-Uncommitted-Changes": r"yes|no",
    "X-Source-Tree": HASH,
}
# The fields whose entries follow on lines of their own, each with the shape of an entry.
LIST_FIELDS = {
    "Checksums-Sha256": rf" (?P<sha256>[0-9a-f]{{64}}) (?P<size>[0-9]{{1,{SIZE_DIGITS}}}) (?P<name>{FILE_NAME})",
    "Installed-Build-Depends": rf" (?P<package>{PACKAGE}) \(= (?P<version>{VERSION})\)(?P<comma>,?)",
    "Environment": r" (?P<name>[A-Z_]+)=(?P<value>.*)",
}
REQUIRED = ("Format", "Source", "Version", "Build-Architecture", "X-Debian-Release", "X-Source-Tree",
            "Checksums-Sha256", "Installed-Build-Depends", "Environment")
# A release's record is a few kB: one larger is read no further; and no line of it is longer
# than this, which is measured before any pattern reads it.
LARGEST_RECORD = 1 << 20
LONGEST_LINE = 1000
# The settings a record may give, each read back with the release's own check.
RECORDED = {setting.name: setting for setting in SETTINGS if setting.recorded}


class BadRecord(Refused):
    """A record that is not as a release writes it; the text names the line."""


@dataclasses.dataclass(frozen=True)
class Record:
    """What a build record says of the release it describes, as far as a rebuild reads it."""
    architecture: str  # dpkg's name for the machine's
    debian_release: str
    commit: str | None  # None where the release was not made from a Git checkout of its own
    uncommitted_changes: bool  # whether that checkout held changes not committed
    source_tree: str
    checksums: dict  # each file's name -> (SHA-256, size): the packages, the SBOM, the manifests
    depends: dict  # each package that made it -> its version
    environment: dict  # each recorded setting -> its value
    # Where each field and each entry is given, as a refusal names it ("line N, 'TEXT'"): by the
    # field's name, or by (field, entry).
    places: dict


def note(message):
    report.note(message, command="rebuild")


def setting_value(name, quoted, given):
    """The value of NAME=QUOTED, unquoted by the quoting the record is written with: one word,
    quoted as shlex.quote quotes it, so that no other reading of the line is possible; then
    checked as the release checks it, GIVEN the settings read before it."""
    if name not in RECORDED:
        raise BadRecord(f"{name} is not a setting that a release records")
    try:
        words = shlex.split(quoted)
    except ValueError as error:
        raise BadRecord(f"the value cannot be unquoted ({error})") from None
    if len(words) != 1 or shlex.quote(words[0]) != quoted:
        raise BadRecord("the value must be one word, quoted as the release quotes it")
    value = words[0]
    try:
        RECORDED[name].check(value, given)
    except Refused as refusal:
        raise BadRecord(f"the release would refuse it: {refusal}") from None
    return value


def read_record(text):
    """The Record of TEXT; BadRecord names the first line that is not as a release writes it."""
    fields, places = record_fields(text)
    check_named_files(fields, places)
    return Record(fields["Build-Architecture"], fields["X-Debian-Release"], fields.get("X-Commit"),
                  fields.get("X-Uncommitted-Changes") == "yes", fields["X-Source-Tree"], fields["Checksums-Sha256"], fields["Installed-Build-Depends"],
                  fields["Environment"], places)


def read_record_file(path):
    """The Record of the file PATH, read as both tools/rebuild and tools/check-release read it: a
    regular file, never through a link (which could name any file of the machine's, whose lines
    a refusal would quote), of a record's size at the most. BadRecord says why not."""
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError as error:
        raise BadRecord(f"cannot be read as a build record: {error.strerror}"
                        + (" (a link, which is not followed)" if os.path.islink(path) else "")) from None
    with os.fdopen(descriptor, "rb") as file:
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            raise BadRecord("not a regular file, as a build record is")
        data = file.read(LARGEST_RECORD + 1)
    if len(data) > LARGEST_RECORD:
        raise BadRecord(f"larger than a release writes a build record ({LARGEST_RECORD} bytes at the most)")
    try:
        return read_record(data.decode("utf-8"))
    except UnicodeDecodeError as error:
        raise BadRecord(f"cannot be read as a build record: {error}") from None


def check_named_files(fields, places):
    """Checksums-Sha256 names exactly the files that the release it describes holds (by its
    version and settings): none left out of the comparison, and none that no release makes."""
    settings = fields["Environment"]
    expected = recorded_names(fields["Version"], settings.get("COMPUTERNAME_RELEASE_URL"),
                              settings.get("COMPUTERNAME_WINGET_ID"))
    for name in fields["Checksums-Sha256"]:
        if name not in expected:
            raise BadRecord(f"{places['Checksums-Sha256', name]}: {name} is not a file that the release makes, "
                            f"which are: {', '.join(expected)}")
    left_out = [name for name in expected if name not in fields["Checksums-Sha256"]]
    if left_out:
        raise BadRecord(f"{places['Checksums-Sha256']}: the record leaves out files that the release holds, "
                        f"which a rebuild must give again: {', '.join(left_out)}")


def quoted(line):
    """A record's LINE as a refusal quotes it: as Python writes it, cut as the release cuts a
    value it shows."""
    if len(line) <= SHOWN_CHARACTERS:
        return repr(line)
    return f"{line[:SHOWN_CHARACTERS]!r}... ({len(line)} characters)"


def record_fields(text):
    """The record's fields: the single ones as strings, Checksums-Sha256 as {name: (sha256,
    size)}, Installed-Build-Depends as {package: version}, Environment as {name: value}; and
    where each is given (Record.places)."""
    fields, current, last_comma, places = {}, None, ",", {}
    lines = text.split("\n")
    if lines[-1] != "":
        raise BadRecord("the record does not end with a line end")
    for number, line in enumerate(lines[:-1], 1):
        if len(line) > LONGEST_LINE:
            # Not quoted: a refusal quotes no more than a line of a record can be.
            raise BadRecord(f"line {number}: longer than a line of a build record ({LONGEST_LINE} characters at "
                            "the most)")
        try:
            if line.startswith(" "):
                if current is None:
                    raise BadRecord("an entry that belongs to no field")
                match = re.fullmatch(LIST_FIELDS[current], line)
                if not match:
                    raise BadRecord(f"not an entry of {current}")
                if current == "Installed-Build-Depends":
                    # Every entry but the last ends with a comma.
                    if not last_comma:
                        raise BadRecord("the entry before it ends with no comma")
                    last_comma = match["comma"]
                key = add_entry(fields[current], current, match)
                places[current, key] = f"line {number}, {quoted(line)}"
                continue
            match = re.fullmatch(r"([A-Za-z0-9-]+):(?: (.*))?", line)
            if not match:
                raise BadRecord("not a field")
            name, value = match.groups()
            if name in fields:
                raise BadRecord(f"{name} is given twice")
            places[name] = f"line {number}, {quoted(line)}"
            if name in LIST_FIELDS and value is None:
                fields[name], current = {}, name
            elif name in SINGLE_FIELDS and value is not None and re.fullmatch(SINGLE_FIELDS[name], value):
                fields[name], current = value, None
            elif name in SINGLE_FIELDS or name in LIST_FIELDS:
                raise BadRecord(f"not a value of {name}")
            else:
                raise BadRecord(f"{name} is not a field of a build record")
        except BadRecord as error:
            raise BadRecord(f"line {number}, {quoted(line)}: {error}") from None
    if fields.get("Installed-Build-Depends") and last_comma:
        raise BadRecord("Installed-Build-Depends ends with a comma")
    missing = [name for name in REQUIRED if not fields.get(name)]
    if "SOURCE_DATE_EPOCH" not in fields.get("Environment", {}):
        missing.append("SOURCE_DATE_EPOCH in Environment")
    if missing:
        raise BadRecord(f"the record has no {', no '.join(missing)}")
    return fields, places


def add_entry(entries, field, match):
    if field == "Checksums-Sha256":
        key, value = match["name"], (match["sha256"], int(match["size"]))
    elif field == "Installed-Build-Depends":
        key, value = match["package"], match["version"]
    else:
        key, value = match["name"], setting_value(match["name"], match["value"], entries)
    if key in entries:
        raise BadRecord(f"{key} is given twice")
    entries[key] = value
    return key


def source_tree(steps):
    """The tree of what tools/release here would build: the commit's, in a Git checkout of its
    own, else that of the project's files but what releases and builds leave."""
    if (PROJECT / ".git").exists():
        if not os.path.exists("/usr/bin/git"):
            raise Refused(f"{PROJECT} is a Git checkout, and git, which tells its commit, is not installed")

        # Git as the release runs it: the commit's own objects, never a replacement's.
        def git(*arguments):
            return steps.output("source", ["git", "-C", str(PROJECT), *arguments], env={**steps.env, **GIT}).strip()

        try:
            top = git("rev-parse", "--show-toplevel")
        except Failed as failure:
            raise Refused(f"git cannot read the checkout {PROJECT}: {failure.errors}") from None
        if pathlib.Path(top).samefile(PROJECT):
            try:
                return git("rev-parse", "HEAD^{tree}"), "its commit"
            except Failed as failure:
                raise Refused(f"git has no commit in {PROJECT}: {failure.errors}") from None
    return tree_hash(PROJECT, leave_out=LEFT_BY_BUILDS), "its files"


def check_machine(steps, record):
    architecture = steps.output("machine", ["dpkg", "--print-architecture"], check=False).strip()
    if architecture != record.architecture:
        raise Refused(f"the release was built on {record.architecture}, and this machine is "
                      f"{architecture or 'not known to dpkg'}: rebuild on {record.architecture}")
    release = pathlib.Path("/etc/debian_version").read_text().strip()
    if release.split(".")[0] != record.debian_release.split(".")[0]:
        raise Refused(f"the release was built on Debian {record.debian_release}, and this is "
                      f"Debian {release}: rebuild on Debian {record.debian_release.split('.')[0]}")


def check_source(steps, record):
    tree, what = source_tree(steps)
    if tree != record.source_tree:
        commit = f" (commit {record.commit})" if record.commit else ""
        raise Refused(f"{PROJECT} is not the source the record names: the tree of {what} is {tree}, the "
                      f"record's {record.source_tree}{commit}. Rebuild in a checkout of that commit, or "
                      "in an unpacked source archive of it")


def installed_versions(steps, packages):
    shown = steps.output("install", ["dpkg-query", "--show", "--showformat=${binary:Package} ${Version}\\n", "--",
                                     *packages], check=False)
    return dict(line.split(" ", 1) for line in shown.splitlines() if " " in line)


def snapshot_advice(record):
    """Where the versions are, should the mirror no longer serve them: the snapshot archive, from
    the time the record gives on."""
    when = datetime.datetime.fromtimestamp(int(record.environment["SOURCE_DATE_EPOCH"]), datetime.timezone.utc)
    stamp = when.strftime("%Y%m%dT%H%M%SZ")
    codename = re.search(r"^VERSION_CODENAME=(.*)$", pathlib.Path("/etc/os-release").read_text(), re.M)
    codename = codename.group(1).strip('"') if codename else "CODENAME"
    return (f"versions that the mirror no longer serves are in Debian's snapshot archive, as of the "
            f"record's time ({when:%Y-%m-%d %H:%M} UTC) or the day the release was built, which may be later: "
            f"add 'deb [check-valid-until=no] https://snapshot.debian.org/archive/debian/{stamp}/ {codename} main' "
            f"and 'deb [check-valid-until=no] https://snapshot.debian.org/archive/debian-security/{stamp}/ "
            f"{codename}-security main' to apt's sources, run apt-get update, and run tools/rebuild again")


def unknown_packages(steps, packages):
    """Those of PACKAGES (each maybe with its architecture) that apt knows by no such name, which
    apt-get would take as a pattern (libc.+) and install whatever matches."""
    try:
        known = set(steps.output("install", ["apt-cache", "pkgnames"]).split())
    except Failed as failure:
        raise Refused(f"apt-cache cannot list the packages it knows: {failure.errors}") from None
    return [package for package in packages if package.split(":")[0] not in known]


def not_as_recorded(steps, recorded):
    """PACKAGE=VERSION for each recorded package that is not installed at its recorded version."""
    installed = installed_versions(steps, recorded)
    return [f"{package}={version}" for package, version in sorted(recorded.items())
            if installed.get(package) != version]


def needed_packages(steps):
    """The packages that the release's own tools need, by what apt says here: the tools (those
    of signing and time-stamping too), the release's own, and all they depend on, at any depth;
    and those whose files the build opens where they are installed."""
    named = (*RELEASE_TOOLS, *SIGNING_TOOLS, *TIMESTAMP_TOOLS, *RELEASE_PACKAGES)
    try:
        depends = steps.output("install", ["apt-cache", "depends", "--recurse", "--important", "--", *named])
    except Failed as failure:
        raise Refused(f"apt-cache cannot tell what the release's tools depend on: {failure.errors}") from None
    needed = set(named) | set(READ_WHERE_INSTALLED)
    # Each line a package, a dependency ("  Depends: NAME", " |Depends: NAME" for an alternative)
    # or one that provides a virtual package ("    NAME"); a virtual one is <NAME>, and a name
    # may carry an architecture (NAME:any).
    for line in depends.splitlines():
        entry = line.strip().lstrip("|")
        if entry.startswith(("Depends: ", "PreDepends: ")):
            entry = entry.split(": ", 1)[1]
        needed.add(entry.strip("<>").split(":")[0])
    return needed


def unneeded_packages(steps, record):
    """The recorded packages that the release's own tools do not need, each by its line: a
    record chooses nothing that would be installed, nor what runs as root."""
    needed = needed_packages(steps)
    # A package of another architecture is another package, which apt-get would install in place
    # of the machine's: dpkg-query names the machine's, or all, for those it qualifies.
    return [record.places["Installed-Build-Depends", package] for package in record.depends
            if package.split(":")[0] not in needed
            or package.partition(":")[2] not in ("", record.architecture, "all")]


def install_recorded_versions(steps, record, caller_environment):
    recorded = record.depends
    different = not_as_recorded(steps, recorded)
    unknown = unknown_packages(steps, (entry.split("=", 1)[0] for entry in different)) if different else []
    if unknown:
        raise Refused("the record names packages that apt knows by no such name, and apt-get would install "
                      f"whatever those names match as patterns: {' '.join(unknown)}; nothing was installed")
    unneeded = unneeded_packages(steps, record)
    if unneeded:
        raise Refused("the record names packages that the release's tools do not need, by what apt-cache "
                      "depends says of them here, and a rebuild installs no other: " + "; ".join(unneeded)
                      + "; nothing was installed")
    if not different:
        return
    if os.geteuid() != 0:
        raise Refused("the release was made with other versions of these packages than those installed, and "
                      "only root can install them (do so in a container or a machine of its own, since it "
                      "changes the installed packages): " + " ".join(different))
    note(f"installing the recorded versions from the archives of Debian {record.debian_release} "
         f"({record.architecture}) that apt's sources name: {' '.join(different)}; "
         + snapshot_advice(record))
    # The caller's proxies reach the package manager, and nothing else of the caller's does.
    network = network_of(caller_environment)
    try:
        steps.run("install", ["apt-get", "install", "-y", "--no-install-recommends", "--allow-downgrades", "--",
                              *different], env={**steps.env, "DEBIAN_FRONTEND": "noninteractive", **network},
                  shown=True)
    except Failed as failure:
        raise Refused(f"apt-get could not install the recorded versions (status {failure.status}); "
                      + snapshot_advice(record)) from None
    still = not_as_recorded(steps, recorded)
    if still:
        raise Refused("after apt-get, these are still not the recorded versions: " + " ".join(still))


def release(steps, record):
    try:
        steps.run("release", [str(PROJECT / "tools" / "release")], env={**steps.env, **record.environment},
                  cwd=PROJECT, shown=True)
    except Failed as failure:
        raise Refused(f"tools/release failed (status {failure.status})") from None


def compare(record):
    dist = PROJECT / "dist"
    differing = []
    for name, (recorded, size) in sorted(record.checksums.items()):
        path = dist / name
        if not path.is_file():
            differing.append(f"{name}: the rebuild made no such file")
            continue
        rebuilt = sha256(path), path.stat().st_size
        if rebuilt != (recorded, size):
            differing.append(f"{name}: the record's is {recorded} ({size} bytes), the rebuilt {path} is "
                             f"{rebuilt[0]} ({rebuilt[1]} bytes)")
    if differing:
        raise Refused("the rebuild differs from the release:\n  " + "\n  ".join(differing)
                      + "\ndiffoscope, given the released file and the rebuilt one, shows how")
    note(f"every package is the one the record names: {', '.join(sorted(record.checksums))}")


def record_of(given):
    """The record that GIVEN names: the file itself, or the one build record in a release folder."""
    if not os.path.isdir(given):
        return given
    # As tools/check-release takes a release folder: files alone, none through a link.
    try:
        files, others = check_release.release_files(pathlib.Path(given))
    except check_release.Unreadable as error:
        raise Refused(f"{error}; nothing was installed or built") from None
    if others:
        raise Refused(f"{given}: holds what is not a regular file, which no release does: {', '.join(others)}; "
                      "nothing was installed or built")
    records = sorted(path for name, path in files.items() if re.fullmatch(r"computername-[^/]*\.buildinfo", name))
    if len(records) != 1:
        raise Refused(f"{given}: holds {len(records)} build records (computername-VERSION.buildinfo), not one; "
                      "nothing was installed or built")
    return str(records[0])


def without_signature(steps, data, scratch):
    """DATA, a program, without its Authenticode signature, as osslsigncode remove-signature
    gives the unsigned bytes back; a program that carries none as it is."""
    if not check_release.is_signed_pe(data):
        return data
    given, out = scratch / "signed-program.exe", scratch / "unsigned-program.exe"
    given.write_bytes(data)
    out.unlink(missing_ok=True)
    try:
        steps.output("compare", ["osslsigncode", "remove-signature", "-in", str(given), "-out", str(out)])
    except Failed:
        return data
    return out.read_bytes()


def without_signatures(steps, path, scratch):
    """What PATH, a signed zip or MSI, holds but its signatures, to compare with the unsigned one
    that the rebuild made: every part of it, byte for byte, but the program's signature (and
    the sums and sizes that it changes) and the MSI's own."""
    if path.name.endswith(".msi"):
        return msi_without_signatures(steps, path, scratch)
    try:
        return zip_without_signature(steps, path, scratch)
    except (zipfile.BadZipFile, OSError, EOFError, NotImplementedError, ValueError, struct.error, zlib.error,
            RuntimeError) as error:
        # RuntimeError: an encrypted entry, which zipfile reads only with a password.
        raise check_release.Unreadable(error) from None


def zip_without_signature(steps, path, scratch):
    """The zip's bytes in their parts, in order: each entry's local header, data and data
    descriptor, its central directory's headers, and its end. Where an entry is a program, its
    data is the program unpacked and without its signature, and the CRC-32 and sizes that signing
    changes (and the offsets that follow from them) are zeros. Bytes that no part claims are a
    part too: a rebuilt zip has none."""
    data = path.read_bytes()
    parts, position, programs = [], 0, []
    with zipfile.ZipFile(path) as archive:
        for info in sorted(archive.infolist(), key=lambda info: info.header_offset):
            if info.header_offset != position:
                parts.append(("bytes no entry claims", data[position:info.header_offset]))
            with archive.open(info) as member:
                content = member.read(check_release.LARGEST_UNPACKED + 1)
            program = content.startswith(b"MZ")
            if program:
                programs.append(info)
            header = bytearray(data[info.header_offset:info.header_offset + 30])
            name_length, extra_length = struct.unpack_from("<HH", header, 26)
            end = info.header_offset + 30 + name_length + extra_length
            if program:
                header[14:26] = bytes(12)
            parts.append(("local header", bytes(header) + data[info.header_offset + 30:end]))
            parts.append(("data", without_signature(steps, content, scratch) if program else data[end:end + info.compress_size]))
            position = end + info.compress_size
            if info.flag_bits & 0x8:
                length = 16 if data[position:position + 4] == b"PK\7\x08" else 12
                descriptor = bytearray(data[position:position + length])
                if program:
                    descriptor[length - 12:] = bytes(12)
                parts.append(("data descriptor", bytes(descriptor)))
                position += length
        if archive.start_dir != position:
            parts.append(("bytes no entry claims", data[position:archive.start_dir]))
        position = archive.start_dir
        # The central directory's headers, in the order of its entries.
        for info in archive.infolist():
            header = bytearray(data[position:position + 46])
            if header[:4] != b"PK\1\2":
                raise zipfile.BadZipFile("its central directory ends before its entries do")
            lengths = sum(struct.unpack_from("<HHH", header, 28))
            if info in programs:
                header[16:28] = bytes(12)
            header[42:46] = bytes(4)
            parts.append(("central header", bytes(header) + data[position + 46:position + 46 + lengths]))
            position += 46 + lengths
    end_record = bytearray(data[position:])
    end_record[16:20] = bytes(4)
    parts.append(("end of central directory", bytes(end_record)))
    return parts


# Where signing puts an MSI's signature: streams of its own, which the unsigned MSI lacks.
MSI_SIGNATURE_STREAMS = ("\x05DigitalSignature", "\x05MsiDigitalSignatureEx")
# The tables that the database holds of itself, beside those msiinfo tables lists (its streams
# are listed by msiinfo streams, whose export cannot write their data as text).
MSI_SYSTEM_TABLES = ("_Tables", "_Columns")


def msi_hash(data):
    """The MsiFileHash row's four parts of DATA: its MD5, as four signed 32-bit numbers."""
    return [str(part) for part in struct.unpack("<4i", hashlib.md5(data).digest())]


def msi_without_signatures(steps, path, scratch):
    """The MSI's every table (the database's own too), its summary information and every stream
    but its signature's, as msiinfo gives them; the cabinet as the files it holds, the program
    without its signature. A program's size in File and its MsiFileHash row, which signing it
    changes, are taken as the program's own where they are its own, and compared otherwise; and
    so is the package code, which is derived from them."""
    run = check_release.run_tool
    extracted = pathlib.Path(tempfile.mkdtemp(dir=scratch))
    run(steps, ["prlimit", f"--fsize={check_release.LARGEST_UNPACKED}", "msiextract", "-C", str(extracted), str(path)])
    files, programs = {}, {}
    for file in sorted(extracted.rglob("*")):
        if file.is_file():
            data = file.read_bytes()
            files[file.relative_to(extracted).as_posix()] = without_signature(steps, data, scratch)
            if data.startswith(b"MZ"):
                programs[file.name] = data
    tables = {}
    for table in (*MSI_SYSTEM_TABLES, *run(steps, ["msiinfo", "tables", str(path)]).splitlines()):
        lines = run(steps, ["msiinfo", "export", str(path), table]).replace("\r\n", "\n").split("\n")
        rows = [line.split("\t") for line in lines[3:]]
        for row in rows:
            program = programs.get(row[2].split("|")[-1]) if table == "File" and len(row) > 3 else None
            if program is not None and row[3] == str(len(program)):
                row[3] = "the program's size"
            program = programs.get(next((name for name in programs if check_release.msi_file_id(name) == row[0]), None)) \
                if table == "MsiFileHash" and len(row) == 6 else None
            if program is not None and row[2:] == msi_hash(program):
                row[2:] = ["the program's MD5"]
            if table == "_SummaryInformation" and row[0] == "9" and re.fullmatch(r"\{[0-9A-F-]{36}\}", row[-1]):
                row[-1] = "the package's code"
        tables[table] = lines[:3] + ["\t".join(row) for row in rows]
    cabinets = {row.split("\t")[3].lstrip("#") for row in tables.get("Media", [])[3:] if row.count("\t") >= 3}
    streams = {}
    for stream in run(steps, ["msiinfo", "streams", str(path)]).splitlines():
        if stream not in MSI_SIGNATURE_STREAMS:
            streams[stream] = ("its files, above" if stream in cabinets
                               else run(steps, ["msiinfo", "extract", str(path), stream], binary=True))
    if "\x05SummaryInformation" in streams:
        streams["\x05SummaryInformation"] = re.sub(rb"\{[0-9A-F]{8}(?:-[0-9A-F]{4}){3}-[0-9A-F]{12}\}",
                                                   b"the package's code", streams["\x05SummaryInformation"], count=1)
    # The package code is derived from the package's bytes (build-msi.cmake), so from the signed
    # program's: it alone of the summary is taken as it is, where it is a code at all.
    summary = re.sub(r"^Revision number \(UUID\): \{[0-9A-F-]{36}\}$", "Revision number (UUID): the package's",
                     run(steps, ["msiinfo", "suminfo", str(path)]), flags=re.M)
    return tables, summary, streams, files


def is_signed_release(folder, packages):
    """Whether the downloaded release is signed: its zip's program carries a signature, as
    tools/check-release tells it."""
    zip_name = next((name for name in packages if name.endswith(".zip")), None)
    try:
        with zipfile.ZipFile(pathlib.Path(folder, zip_name)) as archive:
            return any(check_release.is_signed_pe(archive.open(info).read(check_release.LARGEST_UNPACKED))
                       for info in archive.infolist() if info.filename.lower().endswith(".exe"))
    except (TypeError, zipfile.BadZipFile, OSError, EOFError, NotImplementedError, ValueError, zlib.error,
            RuntimeError):
        # No zip, or one that cannot be read: compared byte for byte.
        return False


def package_differs(steps, downloaded, rebuilt, signed, scratch):
    """Whether the DOWNLOADED package is not the REBUILT one: an unsigned release's byte for
    byte, a SIGNED one's zip and MSI but for their signatures."""
    if sha256(downloaded) == sha256(rebuilt):
        return False
    if not (signed and downloaded.name.endswith((".zip", ".msi"))):
        return True
    try:
        return without_signatures(steps, downloaded, scratch) != without_signatures(steps, rebuilt, scratch)
    except check_release.Unreadable:
        # A part that the readers cannot read is none that the rebuild made.
        return True


def compare_folder(steps, record, folder):
    """Every package of the downloaded FOLDER is the one the rebuild made: byte for byte, or, for
    a signed zip or MSI, once their signatures are removed."""
    dist = PROJECT / "dist"
    packages = [name for name in sorted(record.checksums) if "/" not in name and not name.endswith(".cdx.json")]
    differing = []
    signed = is_signed_release(folder, packages)
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        for name in packages:
            downloaded, rebuilt = pathlib.Path(folder, name), dist / name
            if not downloaded.is_file():
                differing.append(f"{name}: {folder} holds no such file")
            elif not rebuilt.is_file():
                differing.append(f"{name}: the rebuild made no such file")
            elif package_differs(steps, downloaded, rebuilt, signed, scratch):
                differing.append(f"{name}: the downloaded {downloaded} is not the rebuilt {rebuilt}")
    if differing:
        raise Refused("the rebuild differs from the download:\n  " + "\n  ".join(differing)
                      + "\ndiffoscope, given the downloaded file and the rebuilt one, shows how")
    note(f"every package of {folder} is the one rebuilt here: {', '.join(packages)}")


def main(arguments, caller_environment):
    if len(arguments) != 1:
        note("usage: tools/rebuild RECORD (a release's computername-VERSION.buildinfo), or tools/rebuild DIR "
             "(a downloaded release, which is compared with the rebuild)")
        return 2
    try:
        given = arguments[0]
        arguments = [record_of(given)]
        try:
            record = read_record_file(arguments[0])
        except BadRecord as error:
            raise Refused(f"{arguments[0]}: {error}; nothing was installed or built") from None
        processes = Processes()
        home = tempfile.mkdtemp()
        processes.on_stop(lambda _: shutil.rmtree(home, ignore_errors=True))
        processes.honour_signals()
        try:
            # Its queries' errors go into its messages, and apt-get and the release show their own.
            steps = Steps(processes, None, tool_environment(home))
            check_machine(steps, record)
            check_source(steps, record)
            install_recorded_versions(steps, record, caller_environment)
            release(steps, record)
            if os.path.isdir(given):
                compare_folder(steps, record, given)
            else:
                compare(record)
        finally:
            shutil.rmtree(home, ignore_errors=True)
    except Refused as refusal:
        note(str(refusal))
        return 1
    except OSError as error:
        # A full disk, say: named, not a traceback.
        note(f"stopped: {error}")
        return 1
    return 0
