"""releasing.rebuild's reader of build records: what a release writes is read back as data, and
any other line is refused, by its number and text; and what it hands apt-get."""
import hashlib
import pathlib
import shutil
import tempfile
import unittest
import unittest.mock

from releasing import rebuild
from releasing.processes import Failed
from releasing.rebuild import BadRecord, read_record
from releasing.report import Refused

TREE = "0123456789abcdef0123456789abcdef01234567"
SUM = "ab" * 32
GOOD = f"""Format: 1.0
Source: computername
Version: 1.0.0
Checksums-Sha256:
 {SUM} 759460 computername-1.0.0-Linux.tar.gz
 {SUM} 362798 computername-1.0.0-win64.zip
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
             "line 20, ' SOURCE_DATE_EPOCH=1797823466; touch MARKER': the value must be one word"),
            (with_line(" COMPUTERNAME_RELEASE_URL=https://example.org/computername/1.0.0",
                       " COMPUTERNAME_RELEASE_URL=$(touch MARKER)"), "line 22, ' COMPUTERNAME_RELEASE_URL=$(touch MARKER)'"),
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
             "line 21, \" COMPUTERNAME_MAINTAINER=' Jöhn <j@example.org>'\": the release would refuse it:"
             " COMPUTERNAME_MAINTAINER must not begin or end with a space"),
            (with_line(" COMPUTERNAME_RELEASE_URL=https://example.org/computername/1.0.0",
                       " COMPUTERNAME_RELEASE_URL='https://example.org/dl?x=1'"),
             "the release would refuse it: COMPUTERNAME_RELEASE_URL must be the http or https address of a folder"),
            (with_line(" COMPUTERNAME_RELEASE_URL=https://example.org/computername/1.0.0\n", ""),
             "line 22, ' COMPUTERNAME_WINGET_ID=Example.Computername': the release would refuse it:"
             " COMPUTERNAME_WINGET_ID is set but COMPUTERNAME_RELEASE_URL is not"),
            # A time that no release carries: before a zip's first, after its last, or to come.
            (with_line(" SOURCE_DATE_EPOCH=1797823466", " SOURCE_DATE_EPOCH=99999999999999"),
             "line 20, ' SOURCE_DATE_EPOCH=99999999999999': the release would refuse it: SOURCE_DATE_EPOCH=99999999999999"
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
             "line 15, ' -oDPkg::Pre-Invoke::=touch${IFS}MARKER (= 1),': not an entry of Installed-Build-Depends"),
            (with_line(" git (= 1:2.39.5-0+deb12u3),", " -- (= 1),"), "line 15, ' -- (= 1),'"),
            (with_line(" git (= 1:2.39.5-0+deb12u3),", " git (= 1:2.39.5 -0+deb12u3),"),
             "not an entry of Installed-Build-Depends"),
            (with_line(" git (= 1:2.39.5-0+deb12u3),", " git (= 1:2.39.5-0+deb12u3)"),
             "line 16, ' libc6:amd64 (= 2.36-9+deb12u14),': the entry before it ends with no comma"),
            (with_line(" libssl3:amd64 (= 3.0.19-1~deb12u2)", " libssl3:amd64 (= 3.0.19-1~deb12u2),"),
             "Installed-Build-Depends ends with a comma"),
            (with_line(" git (= 1:2.39.5-0+deb12u3),", " Git (= 1:2.39.5-0+deb12u3),"), "line 15"),
            # A version by Debian's rules: a hyphen in its upstream part only with a revision.
            (with_line(" base-files (= 12.4+deb12u11),", " base-files (= 12.4-),"), "line 14"),
            (with_line(" base-files (= 12.4+deb12u11),", " base-files (= a12.4),"), "line 14"),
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
    but those of the case), apt-cache (which knows GOOD's packages by name) and apt-get (which
    fails): a name that apt would take as a pattern is refused before apt-get runs."""

    def test_only_names_that_apt_knows_exactly_reach_apt_get(self):
        # (the line added to Installed-Build-Depends, or None; the refusal; apt-get's arguments after --)
        cases = [
            (None, "apt-get could not install", ["base-files=12.4+deb12u11"]),
            (" libc.+ (= 2.36-9+deb12u14),", "apt knows by no such name, and apt-get would install whatever "
             "those names match as patterns: libc.+; nothing was installed", None),
            (" g.t (= 1:2.39.5-0+deb12u3),", ": g.t; nothing was installed", None),
            (" libc6:i386 (= 2.36-9+deb12u14),", "apt-get could not install",
             ["base-files=12.4+deb12u11", "libc6:i386=2.36-9+deb12u14"]),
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
        known = "base-files git libc6 librtmp1 libssl3 libc6-x32 glibc-doc gat"

        def __init__(self, apt_get):
            self.apt_get = apt_get

        def run(self, step, command, **options):
            self.apt_get.append(command[command.index("--") + 1:])
            raise Failed("apt-get failed (status 1)", 1)

        def output(self, step, command, **options):
            recorded = read_record(GOOD).depends
            installed = "".join(f"{name} {version}\n" for name, version in recorded.items() if name != "base-files")
            return {"dpkg-query": installed, "apt-cache": self.known.replace(" ", "\n")}[command[0]]


class CompareWithTheRecord(unittest.TestCase):
    """The rebuild's dist/ held against the record's checksums and sizes: each package that
    differs, or that the rebuild did not make, named with both its values."""

    def test_each_package_that_differs_is_named(self):
        project = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, project)
        (project / "dist").mkdir()
        tarball, zip_name = "computername-1.0.0-Linux.tar.gz", "computername-1.0.0-win64.zip"
        sums = {}
        for name, data in ((tarball, b"the tarball"), (zip_name, b"the zip")):
            (project / "dist" / name).write_bytes(data)
            sums[name] = hashlib.sha256(data).hexdigest()
        text = with_line(f" {SUM} 759460 {tarball}", f" {sums[tarball]} 11 {tarball}")
        zip_line, rebuilt = f" {SUM} 362798 {zip_name}", project / "dist" / zip_name
        # (the record's zip line, the lines of the refusal, or None where the rebuild is the release)
        cases = [
            (f" {sums[zip_name]} 7 {zip_name}", None),
            (f" {'0' * 64} 7 {zip_name}",
             [f"{zip_name}: the record's is {'0' * 64} (7 bytes), the rebuilt {rebuilt} is {sums[zip_name]} (7 bytes)"]),
            (f" {sums[zip_name]} 8 {zip_name}",
             [f"{zip_name}: the record's is {sums[zip_name]} (8 bytes), the rebuilt {rebuilt} is {sums[zip_name]} (7 bytes)"]),
            (f" {sums[zip_name]} 7 {zip_name}\n {SUM} 1 computername_1.0.0_amd64.deb",
             ["computername_1.0.0_amd64.deb: the rebuild made no such file"]),
        ]
        for line, refusal in cases:
            with self.subTest(line):
                record = read_record(text.replace(zip_line, line))
                with unittest.mock.patch.object(rebuild, "PROJECT", project), \
                        unittest.mock.patch.object(rebuild, "note") as note:
                    if refusal is None:
                        rebuild.compare(record)
                        note.assert_called_once_with(f"every package is the one the record names: {tarball}, {zip_name}")
                        continue
                    with self.assertRaises(Refused) as raised:
                        rebuild.compare(record)
                lines = str(raised.exception).splitlines()
                self.assertEqual(lines[0], "the rebuild differs from the release:")
                self.assertEqual(lines[1:-1], [f"  {line}" for line in refusal])


if __name__ == "__main__":
    unittest.main()
