"""releasing.rebuild's reader of build records: what a release writes is read back as data, and
any other line is refused, by its number and text; and what it hands apt-get."""
import hashlib
import os
import pathlib
import shutil
import stat
import struct
import subprocess
import tempfile
import unittest
import unittest.mock

import test_check

from releasing import rebuild
from releasing.environment import tool_environment
from releasing.processes import Failed, Processes, Steps
from releasing.rebuild import BadRecord, read_record
from releasing.report import Refused

TREE = "0123456789abcdef0123456789abcdef01234567"
SUM = "ab" * 32
GOOD = f"""Format: 1.0
Source: computername
Version: 1.0.0
Checksums-Sha256:
 {SUM} 759460 computername-1.0.0-Linux.tar.gz
 {SUM} 30720 computername-1.0.0-win64.msi
 {SUM} 362798 computername-1.0.0-win64.zip
 {SUM} 5120 computername-1.0.0.cdx.json
 {SUM} 740 computername_1.0.0_amd64.deb
 {SUM} 740 scoop.computername.json
 {SUM} 740 winget.Example.Computername.installer.yaml
 {SUM} 740 winget.Example.Computername.locale.en-US.yaml
 {SUM} 740 winget.Example.Computername.yaml
Build-Origin: Debian
Build-Architecture: amd64
X-Debian-Release: 12.11
X-Commit: {TREE}
X-Uncommitted-Changes: no
X-Source-Tree: {TREE}
Installed-Build-Depends:
 base-files (= 12.4+deb12u11),
 git (= 1:2.39.5-0+deb12u3),
 libc6:amd64 (= 2.36-9+deb12u14),
 librtmp1:amd64 (= 2.4+20151223.gitfa8646d.1-2+b2),
 libssl3:amd64 (= 3.0.19-1~deb12u2)
Environment:
 SOURCE_DATE_EPOCH=1797823466
 COMPUTERNAME_MAINTAINER='Jöhn O'"'"'Brien-Smith <j@example.org>'
 COMPUTERNAME_RELEASE_URL=https://example.org/computername/1.0.0
 COMPUTERNAME_WINGET_ID=Example.Computername
"""


def with_line(old, new):
    assert old in GOOD
    return GOOD.replace(old, new, 1)


class ReadRecord(unittest.TestCase):
    def test_reads_what_a_release_writes(self):
        record = read_record(GOOD)
        self.assertEqual(record.source_tree, TREE)
        self.assertEqual(record.commit, TREE)
        self.assertEqual(record.checksums["computername-1.0.0-win64.zip"], (SUM, 362798))
        self.assertEqual(record.depends["git"], "1:2.39.5-0+deb12u3")
        self.assertEqual(record.depends["libc6:amd64"], "2.36-9+deb12u14")
        self.assertEqual(record.environment, {
            "SOURCE_DATE_EPOCH": "1797823466",
            "COMPUTERNAME_MAINTAINER": "Jöhn O'Brien-Smith <j@example.org>",
            "COMPUTERNAME_RELEASE_URL": "https://example.org/computername/1.0.0",
            "COMPUTERNAME_WINGET_ID": "Example.Computername",
        })

    def test_refuses_every_other_line_naming_it(self):
        # (record, the words the refusal must hold)
        cases = [
            # Shell in a setting's value, as a reader that runs the record would take it.
            (with_line(" SOURCE_DATE_EPOCH=1797823466", " SOURCE_DATE_EPOCH=1797823466; touch MARKER"),
             "line 27, ' SOURCE_DATE_EPOCH=1797823466; touch MARKER': the value must be one word"),
            (with_line(" COMPUTERNAME_RELEASE_URL=https://example.org/computername/1.0.0",
                       " COMPUTERNAME_RELEASE_URL=$(touch MARKER)"), "line 29, ' COMPUTERNAME_RELEASE_URL=$(touch MARKER)'"),
            (with_line(" COMPUTERNAME_RELEASE_URL=https://example.org/computername/1.0.0",
                       " COMPUTERNAME_RELEASE_URL=https://example.org/$(touch${IFS}MARKER)"),
             "quoted as the release quotes it"),
            # Each setting's value as the release checks it.
            (with_line(" COMPUTERNAME_WINGET_ID=Example.Computername", " COMPUTERNAME_WINGET_ID='a b'"),
             "the release would refuse it: COMPUTERNAME_WINGET_ID must be a winget package identifier"),
            (with_line(" SOURCE_DATE_EPOCH=1797823466", " SOURCE_DATE_EPOCH='17978 23466'"),
             "the release would refuse it: SOURCE_DATE_EPOCH must be a count of seconds since 1970"),
            (with_line(" COMPUTERNAME_MAINTAINER='Jöhn O'\"'\"'Brien-Smith <j@example.org>'",
                       " COMPUTERNAME_MAINTAINER=' Jöhn <j@example.org>'"),
             "line 28, \" COMPUTERNAME_MAINTAINER=' Jöhn <j@example.org>'\": the release would refuse it:"
             " COMPUTERNAME_MAINTAINER must not begin or end with a space"),
            (with_line(" COMPUTERNAME_RELEASE_URL=https://example.org/computername/1.0.0",
                       " COMPUTERNAME_RELEASE_URL='https://example.org/dl?x=1'"),
             "the release would refuse it: COMPUTERNAME_RELEASE_URL must be the http or https address of a folder"),
            (with_line(" COMPUTERNAME_RELEASE_URL=https://example.org/computername/1.0.0\n", ""),
             "line 29, ' COMPUTERNAME_WINGET_ID=Example.Computername': the release would refuse it:"
             " COMPUTERNAME_WINGET_ID is set but COMPUTERNAME_RELEASE_URL is not"),
            # A time that no release carries: before a zip's first, after its last, or to come.
            (with_line(" SOURCE_DATE_EPOCH=1797823466", " SOURCE_DATE_EPOCH=99999999999999"),
             "line 27, ' SOURCE_DATE_EPOCH=99999999999999': the release would refuse it: SOURCE_DATE_EPOCH=99999999999999"
             " is outside the times the packages can carry"),
            (with_line(" SOURCE_DATE_EPOCH=1797823466", " SOURCE_DATE_EPOCH=4354819200"),
             "is outside the times the packages can carry, from 315532800 (1980-01-01T00:00:00Z) to 4354819199"),
            (with_line(" SOURCE_DATE_EPOCH=1797823466", " SOURCE_DATE_EPOCH=315532799"),
             "is outside the times the packages can carry"),
            (with_line(" SOURCE_DATE_EPOCH=1797823466", " SOURCE_DATE_EPOCH=4354819199"),
             "is later than now"),
            (with_line(" COMPUTERNAME_WINGET_ID=Example.Computername", " LD_PRELOAD=/tmp/x.so"),
             "LD_PRELOAD is not a setting that a release records"),
            # An option or the end of options in place of a package, as apt-get would read them.
            (with_line(" git (= 1:2.39.5-0+deb12u3),", " -oDPkg::Pre-Invoke::=touch${IFS}MARKER (= 1),"),
             "line 22, ' -oDPkg::Pre-Invoke::=touch${IFS}MARKER (= 1),': not an entry of Installed-Build-Depends"),
            (with_line(" git (= 1:2.39.5-0+deb12u3),", " -- (= 1),"), "line 22, ' -- (= 1),'"),
            (with_line(" git (= 1:2.39.5-0+deb12u3),", " git (= 1:2.39.5 -0+deb12u3),"),
             "not an entry of Installed-Build-Depends"),
            (with_line(" git (= 1:2.39.5-0+deb12u3),", " git (= 1:2.39.5-0+deb12u3)"),
             "line 23, ' libc6:amd64 (= 2.36-9+deb12u14),': the entry before it ends with no comma"),
            (with_line(" libssl3:amd64 (= 3.0.19-1~deb12u2)", " libssl3:amd64 (= 3.0.19-1~deb12u2),"),
             "Installed-Build-Depends ends with a comma"),
            (with_line(" git (= 1:2.39.5-0+deb12u3),", " Git (= 1:2.39.5-0+deb12u3),"), "line 22"),
            # A version by Debian's rules: a hyphen in its upstream part only with a revision.
            (with_line(" base-files (= 12.4+deb12u11),", " base-files (= 12.4-),"), "line 21"),
            (with_line(" base-files (= 12.4+deb12u11),", " base-files (= a12.4),"), "line 21"),
            # Fields.
            (with_line("Source: computername\n", "Source: computername\nPost-Install: touch MARKER\n"),
             "line 3, 'Post-Install: touch MARKER': Post-Install is not a field of a build record"),
            (with_line("Build-Origin: Debian\n", "Build-Origin: Debian\nBuild-Origin: Debian\n"),
             "Build-Origin is given twice"),
            (with_line("X-Source-Tree: " + TREE, "X-Source-Tree: " + TREE[:-1]), "not a value of X-Source-Tree"),
            (with_line(f" {SUM} 362798 computername-1.0.0-win64.zip", f" {SUM} 362798 ../computername.zip"),
             "not an entry of Checksums-Sha256"),
            (with_line("Format: 1.0\n", "Format: 1.0\n\n"), "line 2, '': not a field"),
            (with_line(" SOURCE_DATE_EPOCH=1797823466\n", ""), "no SOURCE_DATE_EPOCH in Environment"),
            (with_line("X-Source-Tree: " + TREE + "\n", ""), "the record has no X-Source-Tree"),
            (GOOD[:-1], "the record does not end with a line end"),
            # Checksums-Sha256 names every file that a rebuild must give again, and no other.
            (GOOD.replace(f" {SUM} 362798 computername-1.0.0-win64.zip\n", ""),
             "line 4, 'Checksums-Sha256:': the record leaves out files that the release holds, which a rebuild must "
             "give again: computername-1.0.0-win64.zip"),
            (with_line(" COMPUTERNAME_RELEASE_URL=https://example.org/computername/1.0.0\n"
                       " COMPUTERNAME_WINGET_ID=Example.Computername\n", ""),
             "line 10, ' " + SUM + " 740 scoop.computername.json': scoop.computername.json is not a file that the "
             "release makes, which are: computername-1.0.0-Linux.tar.gz, computername-1.0.0-win64.msi, "
             "computername-1.0.0-win64.zip, computername-1.0.0.cdx.json, computername_1.0.0_amd64.deb"),
            (with_line(f" {SUM} 740 computername_1.0.0_amd64.deb", f" {SUM} 740 computername_1.0.0_amd64.deb\n"
                       f" {SUM} 740 setup-evil.exe"),
             f"line 10, ' {SUM} 740 setup-evil.exe': setup-evil.exe is not a file that the release makes"),
            (with_line(f" {SUM} 740 scoop.computername.json", f" {SUM} 740 scoop/../computername.json"),
             "line 10, ' " + SUM + " 740 scoop/../computername.json': not an entry of Checksums-Sha256"),
            # Bounds: a size of more digits than Python's int() takes, a line longer than a record's
            # (not quoted), a long word that is no version (read in linear time).
            (with_line(f" {SUM} 362798 computername-1.0.0-win64.zip", f" {SUM} {'1' * 5000} computername-1.0.0-win64.zip"),
             "line 7: longer than a line of a build record (1000 characters at the most)"),
            (with_line(f" {SUM} 362798 computername-1.0.0-win64.zip", f" {SUM} {'1' * 11} computername-1.0.0-win64.zip"),
             f"line 7, ' {SUM} 11111111111 computername-1.0.0-win64.zip': not an entry of Checksums-Sha256"),
            (with_line("Version: 1.0.0", "Version: 1" + "a" * 980 + "!"),
             "line 3, 'Version: 1" + "a" * 190 + "'... (991 characters): not a value of Version"),
            (with_line(" base-files (= 12.4+deb12u11),", " base-files (= 1" + "a" * 900 + "-),"),
             "line 21, ' base-files (= 1" + "a" * 184 + "'... (919 characters): not an entry of Installed-Build-Depends"),
            (GOOD.split("Checksums-Sha256:\n")[0] + "Checksums-Sha256:\n" + GOOD.split("winget.Example.Computername.yaml\n")[1],
             "the record has no Checksums-Sha256"),
        ]
        for record, refusal in cases:
            with self.subTest(refusal=refusal):
                with self.assertRaises(BadRecord) as raised:
                    read_record(record)
                self.assertIn(refusal, str(raised.exception))

    def test_reads_the_first_time_a_release_carries(self):
        record = read_record(with_line(" SOURCE_DATE_EPOCH=1797823466", " SOURCE_DATE_EPOCH=315532800"))
        self.assertEqual(record.environment["SOURCE_DATE_EPOCH"], "315532800")


class InstallRecordedVersions(unittest.TestCase):
    """As root, with stand-ins for dpkg-query (every package installed at the recorded version,
    but those of the case), apt-cache (which knows GOOD's packages by name, and what the release's
    tools depend on) and apt-get (which fails): a name that apt would take as a pattern, or a
    package that the release's tools do not need, is refused before apt-get runs."""

    def test_only_names_that_apt_knows_exactly_reach_apt_get(self):
        # (the line added to Installed-Build-Depends, or None; the refusal; apt-get's arguments after --)
        cases = [
            (None, "apt-get could not install", ["base-files=12.4+deb12u11"]),
            (" libc.+ (= 2.36-9+deb12u14),", "apt knows by no such name, and apt-get would install whatever "
             "those names match as patterns: libc.+; nothing was installed", None),
            (" g.t (= 1:2.39.5-0+deb12u3),", ": g.t; nothing was installed", None),
            # Another architecture's package is another package, which the machine's does not need:
            # apt-get would install it in place of the machine's.
            (" libc6:i386 (= 2.36-9+deb12u14),", "a rebuild installs no other: line 21, ' libc6:i386 "
             "(= 2.36-9+deb12u14),'; nothing was installed", None),
            (" git:i386 (= 1:2.39.5-0+deb12u3),", "line 21, ' git:i386 (= 1:2.39.5-0+deb12u3),'; nothing was installed",
             None),
            # What the release's tools do not need, apt knows by that name and installs as root.
            (" openssh-server (= 1:9.2p1-2+deb12u7),\n sl (= 5.02-1),",
             "the record names packages that the release's tools do not need, by what apt-cache depends says of them "
             "here, and a rebuild installs no other: line 21, ' openssh-server (= 1:9.2p1-2+deb12u7),'; "
             "line 22, ' sl (= 5.02-1),'; nothing was installed", None),
        ]
        for added, refusal, installed in cases:
            with self.subTest(added):
                text = GOOD if added is None else with_line(" base-files", f"{added}\n base-files")
                record = read_record(text)
                apt_get = []
                with unittest.mock.patch.object(rebuild.os, "geteuid", return_value=0), \
                        unittest.mock.patch.object(rebuild, "note"):
                    with self.assertRaises(Refused) as raised:
                        rebuild.install_recorded_versions(self.StandIns(apt_get), record, {})
                self.assertIn(refusal, str(raised.exception))
                self.assertEqual(apt_get, [installed] if installed else [])

    class StandIns:
        """The runner's two calls, answering as the class says; apt-get's arguments in APT_GET."""
        env = {}
        known = "base-files git libc6 librtmp1 libssl3 libc6-x32 glibc-doc gat openssh-server sl"
        # As apt-cache depends --recurse --important writes them: alternatives, architectures, a
        # virtual package and what provides it.
        depends = "git\n  Depends: libc6\n |Depends: librtmp1\n  PreDepends: libssl3:any\nlibc6\n<awk>\n    mawk\n"

        def __init__(self, apt_get):
            self.apt_get = apt_get

        def run(self, step, command, **options):
            self.apt_get.append(command[command.index("--") + 1:])
            raise Failed("apt-get failed (status 1)", 1)

        def output(self, step, command, **options):
            recorded = read_record(GOOD).depends
            installed = "".join(f"{name} {version}\n" for name, version in recorded.items() if name != "base-files")
            return {"dpkg-query": installed, "pkgnames": self.known.replace(" ", "\n"), "depends": self.depends}[
                command[1] if command[0] == "apt-cache" else command[0]]


class WithoutSignatures(unittest.TestCase):
    """A signed zip and MSI compare with the unsigned ones that the rebuild makes once their
    signatures are removed; with another program, they do not."""

    def test_a_signed_zip_and_msi_are_the_unsigned_ones_without_their_signatures(self):
        missing = test_check.missing_tools(*test_check.SignedReleases.NEEDS)
        if missing:
            self.skipTest(f"needs {', '.join(missing)}")
        scratch = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, scratch)
        key, certificate = scratch / "signer.key", scratch / "signer.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-noenc", "-days", "1", "-subj", "/CN=signer",
                        "-addext", "extendedKeyUsage=codeSigning", "-keyout", key, "-out", certificate],
                       check=True, capture_output=True)

        def signed(path):
            out = path.with_name("signed-" + path.name)
            subprocess.run(["osslsigncode", "sign", "-certs", certificate, "-key", key, "-h", "sha256", "-time",
                            "1700000000", "-in", path, "-out", out], check=True, capture_output=True)
            return out

        # The program as a linker that writes its checksum makes it, as MinGW-w64's does: what
        # removing a signature gives back.
        program = scratch / "program.exe"
        program.write_bytes(test_check.WINDOWS_PROGRAM)
        unsigned_program = scratch / "computername.exe"
        subprocess.run(["osslsigncode", "remove-signature", "-in", signed(program), "-out", unsigned_program],
                       check=True, capture_output=True)
        programs = {"unsigned": unsigned_program.read_bytes(), "signed": signed(unsigned_program).read_bytes(),
                    "another": unsigned_program.read_bytes() + b"\0"}
        made = {}
        for kind, program in programs.items():
            release = test_check.Release()
            release.zip[2] = test_check.file("bin/computername.exe", program, 0o755)
            release.msi[0] = test_check.file("computername.exe", program)
            folder = scratch / kind
            folder.mkdir()
            test_check.write_zip(folder / "a.zip", release.zip)
            test_check.write_msi(folder / "a.msi", release.msi)
            made[kind] = {"a.zip": folder / "a.zip", "a.msi": signed(folder / "a.msi") if kind != "unsigned"
                          else folder / "a.msi"}
        steps = Steps(Processes(), None, tool_environment(scratch))
        for name in ("a.zip", "a.msi"):
            with self.subTest(name):
                unsigned = rebuild.without_signatures(steps, made["unsigned"][name], scratch)
                self.assertEqual(rebuild.without_signatures(steps, made["signed"][name], scratch), unsigned)
                self.assertNotEqual(rebuild.without_signatures(steps, made["another"][name], scratch), unsigned)

        def changed(name, change):
            """A copy of the signed NAME, changed, in a folder of its own."""
            copy = pathlib.Path(tempfile.mkdtemp(dir=scratch)) / name
            shutil.copyfile(made["signed"][name], copy)
            change(copy)
            return copy

        def msibuild(*arguments):
            return lambda path: subprocess.run(["msibuild", path, *arguments], check=True, capture_output=True)

        stream = scratch / "payload.exe"
        stream.write_bytes(b"MZ" + bytes(510))
        # (what is changed, the package given, signed or not, whether it differs from the rebuilt one)
        cases = [
            ("the signed zip", "a.zip", made["signed"]["a.zip"], True, False),
            ("the signed MSI", "a.msi", made["signed"]["a.msi"], True, False),
            ("a signed zip that is not the unsigned one's bytes, of an unsigned release", "a.zip",
             made["signed"]["a.zip"], False, True),
            ("a comment", "a.zip", changed("a.zip", lambda p: p.write_bytes(p.read_bytes()[:-2] + b"\3\0abc")), True, True),
            ("a local entry that the central directory does not name", "a.zip",
             changed("a.zip", lambda p: test_check.hide_a_local_entry(p, "bin/computername.exe", b"MZ evil")), True, True),
            ("bytes before the zip", "a.zip", changed("a.zip", lambda p: p.write_bytes(b"MZ" + bytes(510) + p.read_bytes())),
             True, True),
            ("another mode", "a.zip", changed("a.zip", lambda p: p.write_bytes(
                p.read_bytes().replace(struct.pack("<I", (stat.S_IFREG | 0o755) << 16), struct.pack("<I", (stat.S_IFREG | 0o777) << 16)))),
             True, True),
            ("its entries marked encrypted", "a.zip", changed("a.zip", lambda p: p.write_bytes(
                p.read_bytes().replace(b"PK\1\2\x14\x03\x14\x00\x00", b"PK\1\2\x14\x03\x14\x00\x01"))), True, True),
            ("other summary information", "a.msi", changed("a.msi", msibuild("-s", "computername", "A Writer", "Intel;1033")),
             True, True),
            ("a stream of its own", "a.msi", changed("a.msi", msibuild("-a", "payload.exe", stream)), True, True),
            ("another MsiFileHash", "a.msi", changed("a.msi", msibuild(
                "-q", "UPDATE `MsiFileHash` SET `HashPart1` = 1 WHERE `File_` = 'computername.exe'")), True, True),
            ("another file size", "a.msi", changed("a.msi", msibuild(
                "-q", "UPDATE `File` SET `FileSize` = 1 WHERE `File` = 'LICENSE.txt'")), True, True),
        ]
        for what, name, downloaded, signed, differs in cases:
            with self.subTest(what):
                self.assertEqual(rebuild.package_differs(steps, downloaded, made["unsigned"][name], signed, scratch),
                                 differs)


class CompareWithTheRecord(unittest.TestCase):
    """The rebuild's dist/ held against the record's checksums and sizes: each file that differs,
    or that the rebuild did not make, named with both its values; the others not named."""

    def test_each_file_that_differs_is_named(self):
        project = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, project)
        zip_name, deb_name = "computername-1.0.0+git.2.0123456789ab-win64.zip", "computername_1.0.0_amd64.deb"
        (project / "dist").mkdir()
        (project / "dist" / zip_name).write_bytes(b"the zip")
        (project / "dist" / deb_name).write_bytes(b"the deb")
        zip_sum, deb_sum = (hashlib.sha256(data).hexdigest() for data in (b"the zip", b"the deb"))
        rebuilt = project / "dist" / zip_name
        #        the record's zip entry  its .deb entry, or None  the lines of the refusal, or None
        cases = [
            ((zip_sum, 7),               (deb_sum, 7),            None),
            (("0" * 64, 7),              (deb_sum, 7),
             [f"{zip_name}: the record's is {'0' * 64} (7 bytes), the rebuilt {rebuilt} is {zip_sum} (7 bytes)"]),
            ((zip_sum, 8),               None,
             [f"{zip_name}: the record's is {zip_sum} (8 bytes), the rebuilt {rebuilt} is {zip_sum} (7 bytes)"]),
        ]
        for zip_entry, deb_entry, lines in cases:
            with self.subTest(zip_entry=zip_entry, deb_entry=deb_entry):
                checksums = {zip_name: zip_entry, **({deb_name: deb_entry} if deb_entry else {})}
                record = rebuild.Record("amd64", "12", None, False, TREE, checksums, {}, {}, {})
                with unittest.mock.patch.object(rebuild, "PROJECT", project), \
                        unittest.mock.patch.object(rebuild, "note") as note:
                    if lines is None:
                        rebuild.compare(record)
                        note.assert_called_once_with(
                            f"every package is the one the record names: {', '.join(sorted(checksums))}")
                        continue
                    with self.assertRaises(Refused) as raised:
                        rebuild.compare(record)
                    note.assert_not_called()
                said = str(raised.exception).splitlines()
                self.assertEqual(said[0], "the rebuild differs from the release:")
                self.assertEqual(said[1:-1], [f"  {line}" for line in lines])

    def test_a_file_the_rebuild_did_not_make_is_named(self):
        project = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, project)
        (project / "dist").mkdir()
        record = rebuild.Record("amd64", "12", None, False, TREE, {"scoop.computername.json": (SUM, 1)}, {}, {}, {})
        with unittest.mock.patch.object(rebuild, "PROJECT", project), self.assertRaises(Refused) as raised:
            rebuild.compare(record)
        self.assertEqual(str(raised.exception).splitlines()[1], "  scoop.computername.json: the rebuild made no such file")


class ReadTheRecordFile(unittest.TestCase):
    def test_a_record_or_a_folder_holding_one_through_a_link_is_not_read(self):
        with tempfile.TemporaryDirectory() as scratch:
            secret, folder = pathlib.Path(scratch, "secret"), pathlib.Path(scratch, "dist")
            secret.write_text("root:$y$j9T$secret:19000:0:99999:7:::\n")
            folder.mkdir()
            os.mkfifo(pathlib.Path(scratch, "fifo.buildinfo"))
            (folder / "computername-1.0.0.buildinfo").symlink_to(secret)
            (folder / "notes").symlink_to(secret)
            linked = pathlib.Path(scratch, "linked.buildinfo")
            linked.symlink_to(secret)
            # (what tools/rebuild is given, what it says)
            cases = [
                (folder, f"{folder}: holds what is not a regular file, which no release does: "
                         "computername-1.0.0.buildinfo, notes; nothing was installed or built"),
                (linked, f"{linked}: cannot be read as a build record: Too many levels of symbolic links (a link, "
                         "which is not followed); nothing was installed or built"),
                (pathlib.Path(scratch, "fifo.buildinfo"), f"{scratch}/fifo.buildinfo: not a regular file, as a build "
                                                          "record is; nothing was installed or built"),
                (secret, f"{secret}: line 1, 'root:$y$j9T$secret:19000:0:99999:7:::': not a field; nothing was "
                         "installed or built"),
            ]
            for given, said in cases:
                with self.subTest(given.name), unittest.mock.patch.object(rebuild, "note") as noted:
                    self.assertEqual(rebuild.main([str(given)], {}), 1)
                    noted.assert_called_once_with(said)


    def test_a_record_larger_than_a_release_writes_is_read_no_further(self):
        with tempfile.TemporaryDirectory() as scratch:
            record = pathlib.Path(scratch, "computername-1.0.0.buildinfo")
            record.write_text(GOOD + " " * (1 << 20))
            with unittest.mock.patch.object(rebuild, "note") as noted:
                self.assertEqual(rebuild.main([str(record)], {}), 1)
        noted.assert_called_once_with(f"{record}: larger than a release writes a build record (1048576 bytes at the "
                                      "most); nothing was installed or built")


if __name__ == "__main__":
    unittest.main()
