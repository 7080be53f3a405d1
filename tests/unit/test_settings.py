"""The release's settings, each checked as a value, and the folders, the checkout and the signing
inputs they name: a table of values per check, each with what the check returns or the message
it refuses it with (a regular expression, compiled)."""
import concurrent.futures
import os
import pathlib
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unicodedata
import unittest
from unittest import mock

from releasing import facts, settings, sign, source
from releasing.folders import project_path, writable_folders
from releasing.environment import tool_environment
from releasing.processes import Processes, Steps
from releasing.report import Refused

HELPERS = pathlib.Path(__file__).resolve().parent.parent / "helpers"
RELEASING = pathlib.Path(settings.__file__).resolve().parent
DAY = 86400
NOW = 1_700_000_000


def refused(pattern):
    return re.compile(pattern)


class Table(unittest.TestCase):
    def assert_rows(self, check, rows):
        """rows: (arguments, expected); expected a compiled pattern the refusal's message must
        match from its start, or what the check must return."""
        for arguments, expected in rows:
            with self.subTest(arguments=arguments):
                if isinstance(expected, re.Pattern):
                    with self.assertRaises(Refused) as refusal:
                        check(*arguments)
                    self.assertRegex(str(refusal.exception), "^" + expected.pattern)
                else:
                    self.assertEqual(check(*arguments), expected)


class ReleaseTime(Table):
    def test_table(self):
        outside = "is outside the times the packages can carry, from 315532800 .* to 4354819199"
        later = r"is later than now: the clock that made it ran ahead\. Set SOURCE_DATE_EPOCH"
        self.assert_rows(settings.release_time, [
            (("315532800", None, NOW, "/p", None), 315532800),
            (("0000000000315532800", None, NOW, "/p", None), 315532800),
            (("4354819199", None, settings.LATEST_TIME, "/p", None), 4354819199),
            ((None, 1600000000, NOW, "/p", "/p"), 1600000000),
            (("1600000000", 1500000000, NOW, "/p", "/p"), 1600000000),
            (("yesterday", None, NOW, "/p", None), refused("SOURCE_DATE_EPOCH must be a count of seconds since 1970, not yesterday$")),
            (("", 1600000000, NOW, "/p", "/p"), refused("SOURCE_DATE_EPOCH must be a count of seconds")),
            ((" 1600000000", None, NOW, "/p", None), refused("SOURCE_DATE_EPOCH must be a count of seconds")),
            (("1600000000\n", None, NOW, "/p", None), refused("SOURCE_DATE_EPOCH must be a count of seconds")),
            (("١٦٠٠٠٠٠٠٠٠", None, NOW, "/p", None), refused("SOURCE_DATE_EPOCH must be a count of seconds")),
            (("99999999999999999999", None, NOW, "/p", None), refused(f"SOURCE_DATE_EPOCH=99999999999999999999 {outside}")),
            (("9" * 5000, None, NOW, "/p", None), refused(rf"SOURCE_DATE_EPOCH=9{{200}}\.\.\. \(5000 characters\) {outside}")),
            (("17\nrelease: published", None, NOW, "/p", None), refused(r"SOURCE_DATE_EPOCH must be a count of seconds since 1970, not \$'17\\nrelease: published'$")),
            (("x" * 201, None, NOW, "/p", None), refused(r"SOURCE_DATE_EPOCH must be a count of seconds since 1970, not x{200}\.\.\. \(201 characters\)$")),
            (("x" * 200, None, NOW, "/p", None), refused(r"SOURCE_DATE_EPOCH must be a count of seconds since 1970, not x{200}$")),
            (("253402300800", None, NOW, "/p", None), refused(f"SOURCE_DATE_EPOCH=253402300800 {outside}")),
            (("0", None, NOW, "/p", None), refused(f"SOURCE_DATE_EPOCH=0 {outside}")),
            (("315532799", None, NOW, "/p", None), refused(f"SOURCE_DATE_EPOCH=315532799 {outside}")),
            (("4354819200", None, NOW, "/p", None), refused(f"SOURCE_DATE_EPOCH=4354819200 {outside}")),
            ((str(NOW + DAY), None, NOW, "/p", None), refused(rf"SOURCE_DATE_EPOCH={NOW + DAY} \(2023-11-15T22:13:20Z, the commit's time unless given\) {later}")),
            ((None, NOW + 1, NOW, "/p", "/p"), refused(f"SOURCE_DATE_EPOCH={NOW + 1} .* {later}")),
            ((None, None, NOW, "/src/computername", None), refused(r"/src/computername is not the top of a Git checkout \(no Git\), so the release has no commit to take its time from: set SOURCE_DATE_EPOCH$")),
            ((None, None, NOW, "/src/computername", "/src"), refused(r"/src/computername is not the top of a Git checkout \(/src\)")),
        ])


class OwnCheckout(Table):
    def test_table(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        top = pathlib.Path(folder.name, "top")
        inside = top / "computername"
        (inside / ".git").mkdir(parents=True)
        unpacked = top / "unpacked"
        unpacked.mkdir()
        self.assert_rows(source.own_checkout, [
            ((str(inside), str(inside), None), True),
            ((str(unpacked), str(top), None), False),
            ((str(unpacked), None, "fatal: not a git repository"), False),
            ((str(inside), None, "fatal: detected dubious ownership in repository"),
             refused("git cannot read this checkout: fatal: detected dubious ownership in repository$")),
            ((str(inside), str(unpacked), None),
             refused(f"Git takes {re.escape(settings.shell_quoted(str(unpacked)))} for the work tree of the checkout at "
                     f"{re.escape(settings.shell_quoted(str(inside)))} \\(its core.worktree")),
        ])


class Maintainer(Table):
    def test_table(self):
        control = "COMPUTERNAME_MAINTAINER must hold no control character"
        format_ = "COMPUTERNAME_MAINTAINER must be one 'Name <address>'"
        space = "COMPUTERNAME_MAINTAINER must not begin or end with a space, which dpkg would drop"
        self.assert_rows(settings.maintainer, [
            ((None,), None),
            (("Jöhn O'Brien-Smith <j@example.org>",), "Jöhn O'Brien-Smith <j@example.org>"),
            (("Jane  Doe <j@example.org>",), "Jane  Doe <j@example.org>"),
            (("Jane Doe",), refused(f"{format_}, not Jane\\\\ Doe$")),
            (("",), refused(f"{format_}, not ''$")),
            (("Jane Doe, John Roe <both@example.org>",), refused(format_)),
            (("Jane <j@example.org> <k@example.org>",), refused(format_)),
            (("Jane <j@@example.org>",), refused(format_)),
            (("Eve\nDepends: evil <a@b.example>",), refused(rf"{control} .*: \$'Eve\\nDepends")),
            (("Eve\\nDepends: evil <a@b.example>",), refused(control)),
            (("Jane \"J\" Doe <j@example.org>",), refused(control)),
            (("Joe $ENV{HOME} <a@b.example>",), refused(control)),
            (("Joe ${HOME} <a@b.example>",), refused(control)),
            (("Joe;Eve <a@b.example>",), refused(control)),
            (("\tJoe <a@b.example>",), refused(control)),
            (("Joe\x7f <a@b.example>",), refused(control)),
            ((" Leading Space <a@b.example>",), refused(rf"{space} .*: \\ Leading\\ Space\\ \\<a@b\.example\\>$")),
            (("Trailing Space <a@b.example> ",), refused(space)),
            # Every separator but the space, and every control character, of any script.
            (("\u00a0No-break Space <a@b.example>",), refused(control)),
            (("Eve\u2028Depends: evil <a@b.example>",), refused(rf"{control} .*: \$'Eve\\342\\200\\250Depends")),
            (("Eve\u2029Depends: evil <a@b.example>",), refused(control)),
            (("Eve\x85Depends: evil <a@b.example>",), refused(control)),
            (("Eve\u3000Doe <a@b.example>",), refused(control)),
            (("Eve\u2007Doe <a@b.example>",), refused(control)),
            (("Eve\x1b[2J <a@b.example>",), refused(control)),
        ])


class AllowDirty(Table):
    def test_table(self):
        either = r"COMPUTERNAME_ALLOW_DIRTY must be 1 \(release the uncommitted changes\) or unset, not "
        self.assert_rows(settings.allow_dirty, [
            (("1",), "1"),
            (("yes",), refused(either + "yes$")),
            (("0",), refused(either + "0$")),
            (("",), refused(either + "''$")),
            (("1 ",), refused(either + r"1\\ $")),
            (("true",), refused(either + "true$")),
            (("1\n",), refused(either + r"\$'1\\n'$")),
        ])


class Version(Table):
    """Its shape alone: which version it must be is tests/unit/test_version.py's."""

    def test_table(self):
        shape = r"COMPUTERNAME_VERSION must be X\.Y\.Z, or X\.Y\.Z\+git\.N\.HASH with HASH the commit's first 12 hexadecimal digits, not "
        self.assert_rows(settings.version, [
            (("1.0.0",), "1.0.0"),
            (("1.0.0+git.57.0123456789ab",), "1.0.0+git.57.0123456789ab"),
            (("1.0.0+git.0.0123456789ab",), "1.0.0+git.0.0123456789ab"),
            (("1.0",), refused(shape + "'1.0'$")),
            (("v1.0.0",), refused(shape + "'v1.0.0'$")),
            (("1.0.0+git.057.0123456789ab",), refused(shape)),
            (("1.0.0+git.57.0123456789a",), refused(shape)),
            (("1.0.0+git.57.0123456789AB",), refused(shape)),
            (("1.0.0+git.57.0123456789ab\n",), refused(shape)),
            (("1.0.0-rc1",), refused(shape)),
        ])


class SettingsTable(unittest.TestCase):
    """facts.SETTINGS: one row a setting, each with its check, the record's the ones that change
    the bytes, and every one in the manual's table."""

    def test_each_setting_is_checked_by_its_row(self):
        #       set                                                          refused
        rows = [({"SOURCE_DATE_EPOCH": "yesterday"},                         "SOURCE_DATE_EPOCH must be a count"),
                ({"SOURCE_DATE_EPOCH": "1600000000"},                        None),
                ({"COMPUTERNAME_ALLOW_DIRTY": "yes"},                        "COMPUTERNAME_ALLOW_DIRTY must be 1"),
                ({"COMPUTERNAME_MAINTAINER": " A <a@b.c>"},                  "COMPUTERNAME_MAINTAINER must not begin"),
                ({"COMPUTERNAME_RELEASE_URL": "ftp://x/y"},                  "COMPUTERNAME_RELEASE_URL must be"),
                ({"COMPUTERNAME_WINGET_ID": "A.B"},                          "COMPUTERNAME_WINGET_ID is set but"),
                ({"COMPUTERNAME_WINGET_ID": "A.B", "COMPUTERNAME_RELEASE_URL": "https://x/y"}, None),
                # The first bad one in the table's order.
                ({"COMPUTERNAME_MAINTAINER": "x", "SOURCE_DATE_EPOCH": "x"}, "SOURCE_DATE_EPOCH must be")]
        for values, message in rows:
            with self.subTest(values=values):
                given = facts.settings_from(values)
                if message is None:
                    facts.check_settings(given)
                else:
                    with self.assertRaisesRegex(Refused, "^" + re.escape(message)):
                        facts.check_settings(given)

    def test_the_record_carries_what_changes_the_bytes(self):
        self.assertEqual(facts.RECORDED_SETTINGS, ("SOURCE_DATE_EPOCH", "COMPUTERNAME_MAINTAINER",
                                                   "COMPUTERNAME_RELEASE_URL", "COMPUTERNAME_WINGET_ID",
                                                   "COMPUTERNAME_VERSION"))
        given = facts.settings_from({"SOURCE_DATE_EPOCH": "1", "COMPUTERNAME_SIGNING_KEY": "k",
                                     "COMPUTERNAME_WINGET_ID": "A.B"})
        self.assertEqual(given.recorded(), {"SOURCE_DATE_EPOCH": "1", "COMPUTERNAME_WINGET_ID": "A.B"})

    def test_the_manual_names_every_setting(self):
        manual = (RELEASING.parent.parent / "docs" / "releasing.md").read_text()
        table = manual[manual.index("## Settings"):manual.index("What each is checked against")]
        named = set(re.findall(r"^\| `([A-Z_]+)`(?:, `([A-Z_]+)`)? \|", table, re.M))
        self.assertEqual({name for names in named for name in names if name}, set(facts.SETTING_NAMES))


class ReleaseUrl(Table):
    def test_table(self):
        folder = "COMPUTERNAME_RELEASE_URL must be the http or https address of a folder"
        self.assert_rows(settings.release_url, [
            ((None,), None),
            (("",), None),
            (("https://example.org/computername",), "https://example.org/computername"),
            (("http://example.org:8080/dl/1.0",), "http://example.org:8080/dl/1.0"),
            (("https://example.org",), "https://example.org"),
            (("https://dl.example.org/",), "https://dl.example.org/"),
            (("https://bücher.example/dl",), "https://bücher.example/dl"),
            (("downloads/my release",), refused(f"{folder} .*, not downloads/my\\\\ release$")),
            (("https://example.org/my release",), refused(folder)),
            (("https://example.org/my\u00a0release",), refused(folder)),
            (("https://example.org/my\trelease",), refused(folder)),
            (("https://example.org/dl\n",), refused(folder)),
            (("https://example.org/dl?x=1",), refused(folder)),
            (("https://example.org/dl#frag",), refused(folder)),
            (("https:///dl",), refused(folder)),
            (("https://user:pass@example.org/dl",), refused(folder)),
            (("https://example.org/dl/@x",), refused(folder)),
            (("ftp://example.org/dl",), refused(folder)),
            (("HTTPS://example.org/dl",), refused(folder)),
            (("https://-example.org/dl",), refused(folder)),
            (("https://example-.org/dl",), refused(folder)),
            (("https://example.org:123456/dl",), refused(folder)),
        ])


class WingetId(Table):
    URL = "https://example.org/computername"
    IDENTIFIER = "COMPUTERNAME_WINGET_ID must be a winget package identifier"
    LONG = "COMPUTERNAME_WINGET_ID is too long: winget takes 128 characters at the most"

    def test_table(self):
        long_part, wide_part = "abcdefghijklmnopqrstuvwxyz012345", "ア" * 32
        # 96 + 1 + 96 + 1 + 43 bytes, in 81 characters.
        bytes_237 = f"{wide_part}.{wide_part}.{'ア' * 14}x"
        characters_128 = ".".join([long_part] * 3) + "." + long_part[:29]
        self.assert_rows(self.winget_id, [
            ((None, self.URL), None),
            (("", None), None),
            (("Example.Computername", self.URL), "Example.Computername"),
            (("A.B.C.D.E.F.G.H", self.URL), "A.B.C.D.E.F.G.H"),
            ((f"{long_part}.Pkg", self.URL), f"{long_part}.Pkg"),
            ((bytes_237, self.URL), bytes_237),
            ((characters_128, self.URL), characters_128),
            (("Example.Computername", None), refused("COMPUTERNAME_WINGET_ID is set but COMPUTERNAME_RELEASE_URL is not")),
            (("../../../escaped.Pkg", self.URL), refused(f"{self.IDENTIFIER}, .*, not \\.\\./\\.\\./\\.\\./escaped\\.Pkg$")),
            (("a b.Pkg", self.URL), refused(self.IDENTIFIER)),
            (("NoDot", self.URL), refused(self.IDENTIFIER)),
            (("Pub/Sub.Pkg", self.URL), refused(self.IDENTIFIER)),
            (("A.B.C.D.E.F.G.H.I", self.URL), refused(self.IDENTIFIER)),
            ((f"{long_part}x.Pkg", self.URL), refused(self.IDENTIFIER)),
            (("Pub..Pkg", self.URL), refused(self.IDENTIFIER)),
            (("Example.Computername\n", self.URL), refused(self.IDENTIFIER)),
            (("Pub\x7f.Pkg", self.URL), refused(self.IDENTIFIER)),
            (("Pub\x9b.Pkg", self.URL), refused(self.IDENTIFIER)),
            (("Pub\u00a0Name.Pkg", self.URL), refused(self.IDENTIFIER)),
            (("Pub\u2007Name.Pkg", self.URL), refused(self.IDENTIFIER)),
            (("Pub\u202fName.Pkg", self.URL), refused(self.IDENTIFIER)),
            ((characters_128 + "x", self.URL), refused(f"{self.LONG}, .*129 characters")),
            ((".".join([long_part] * 4), self.URL), refused(f"{self.LONG}, .*131 characters")),
            ((f"{wide_part}.{wide_part}.{wide_part}", self.URL), refused(f"{self.LONG}, .*98 characters, 290 bytes")),
            ((bytes_237 + "x", self.URL), refused(rf"{self.LONG}, .*\(82 characters, 238 bytes\)$")),
        ])

    def test_every_white_space_of_winget_s_regular_expressions_is_refused(self):
        # .NET's \s: [\f\n\r\t\v\x85\p{Z}].
        spaces = [chr(code) for code in range(sys.maxunicode + 1)
                  if unicodedata.category(chr(code)) in ("Zs", "Zl", "Zp")] + list("\f\n\r\t\v\x85")
        self.assertGreater(len(spaces), 20)
        for space in spaces:
            with self.subTest(space=hex(ord(space))), self.assertRaisesRegex(Refused, self.IDENTIFIER):
                self.winget_id(f"Pub{space}x.Pkg", self.URL)

    @staticmethod
    def winget_id(value, url):
        """The check, given the release's address, or None for none."""
        return settings.winget_id(value, {"COMPUTERNAME_RELEASE_URL": url} if url else {})


class ProjectPath(Table):
    def test_table(self):
        moved = r": the project's path may hold only letters, digits, spaces and \._/\+,@=~- \(CMake and Ninja would read others as syntax\); move it$"
        self.assert_rows(project_path, [
            (("/home/jo/my projects/computername-1.0+git_x@y=z~w,v",), None),
            ((pathlib.Path("/srv/ビルド/computername"),), None),
            (("/tmp/dollar$HOME",), refused(r"/tmp/dollar\\\$HOME" + moved)),
            (("/tmp/a#b",), refused("/tmp/a#b" + moved)),
            (("/tmp/#b",), refused(".*" + moved)),
            (("/tmp/it's",), refused(r"/tmp/it\\'s" + moved)),
            (("/tmp/a;b",), refused(".*" + moved)),
            (("/tmp/a\nb",), refused(r"\$'/tmp/a\\nb'" + moved)),
            (("/tmp/a\tb",), refused(r"\$'/tmp/a\\tb'" + moved)),
            (("/tmp/a\u00a0b",), refused(".*" + moved)),
            (("/tmp/½",), refused(".*" + moved)),
        ])


class WritableFolders(unittest.TestCase):
    """A release's folders left by another user: as root, made by root and checked as nobody, as
    after root's release; as another user, made by that user and made read-only."""

    def layout(self, folders, theirs, unreadable=()):
        """A project folder holding folders, of which those in theirs are another user's, and
        those in unreadable this user's, but with no read permission."""
        base = tempfile.mkdtemp(prefix="computername-settings-")
        self.addCleanup(self.remove, base)
        os.chmod(base, 0o755)
        project = os.path.join(base, "project")
        os.mkdir(project)
        for folder in folders:
            os.makedirs(os.path.join(project, folder))
            pathlib.Path(project, folder, "file").touch()
        if os.geteuid() == 0:
            for inside, _, files in os.walk(project):
                if not any(pathlib.Path(inside).is_relative_to(pathlib.Path(project, them)) for them in theirs):
                    for path in [inside, *(os.path.join(inside, file) for file in files)]:
                        os.chown(path, 65534, 65534)
        else:
            for them in theirs:
                os.chmod(os.path.join(project, them), 0o555)
        for folder in unreadable:
            os.chmod(os.path.join(project, folder), 0o300)
        return base, project

    @staticmethod
    def remove(base):
        for inside, folders, _ in os.walk(base):
            for folder in folders:
                os.chmod(os.path.join(inside, folder), stat.S_IRWXU)
        shutil.rmtree(base)

    def refusal(self, base, project):
        """The message writable_folders(project) refuses with, as this user or nobody; None
        where it passes."""
        if os.geteuid() != 0:
            try:
                writable_folders(project)
            except Refused as refusal:
                return str(refusal)
            return None
        if not shutil.which("setpriv"):
            self.skipTest("as root, the folders are checked as another user, through setpriv, which is missing")
        shutil.copytree(RELEASING, os.path.join(base, "tools", "releasing"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        checked = subprocess.run(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c",
             "import sys\nfrom releasing import folders, report\ntry:\n"
             "    folders.writable_folders(sys.argv[1])\nexcept report.Refused as refusal:\n"
             "    print(refusal)", project],
            env={"PYTHONPATH": os.path.join(base, "tools"), "PYTHONDONTWRITEBYTECODE": "1"},
            capture_output=True, text=True, check=True)
        return checked.stdout.rstrip("\n") or None

    def test_table(self):
        release = ["build/release-source/src", "build/release-logs", "build/release-dist", "build/release",
                   "build/release-windows", "build/native", "dist/winget"]
        left = r"is not writable by this user \(left by another's release\?\): remove it as its owner$"
        rows = [
            ([], [], None),
            (release, [], None),
            (["build/native/CMakeFiles"], ["build/native"], None),
            (release, ["build/release-source"], refused(f"build/release-source {left}")),
            (release, ["build/release-source/src"], refused(f"build/release-source \\(build/release-source/src within it\\) {left}")),
            (release, ["dist/winget"], refused(f"dist \\(dist/winget within it\\) {left}")),
            (release, ["build/release-source", "build/release", "dist"], refused(
                "build/release-source, build/release and dist are not writable by this user"
                r" \(left by another's release\?\): remove them as their owner$")),
            (release, ["build"], refused("build is not writable by this user, and the release writes there$")),
            (["dist"], ["."], refused(".*/project is not writable by this user, and the release writes there$")),
        ]
        for folders, theirs, expected in rows:
            with self.subTest(folders=folders, theirs=theirs):
                said = self.refusal(*self.layout(folders, theirs))
                if expected is None:
                    self.assertIsNone(said)
                else:
                    self.assertRegex(said or "", "^" + expected.pattern)

    def test_a_folder_that_cannot_be_listed_cannot_be_cleared(self):
        for folder, expected in (("dist/winget", r"dist \(dist/winget within it\) is not writable"),
                                 ("build/release", "build/release is not writable")):
            with self.subTest(folder=folder):
                said = self.refusal(*self.layout(["dist/winget", "build/release"], [], [folder]))
                self.assertRegex(said or "", "^" + expected)

    def test_a_link_to_another_s_folder_is_removed_as_a_link(self):
        base, project = self.layout(["build", "elsewhere"], ["elsewhere"])
        os.symlink(os.path.join(project, "elsewhere"), os.path.join(project, "build", "release-source"))
        self.assertIsNone(self.refusal(base, project))


def make_certificate(folder, name, usage="codeSigning", *options, key=None):
    """folder/NAME.pem and, unless key names one to take, folder/NAME.key: a self-signed
    certificate for usage (extendedKeyUsage), valid for one day."""
    folder.mkdir(parents=True, exist_ok=True)
    new_key = ["-key", str(key)] if key else ["-newkey", "rsa:2048", "-noenc", "-keyout", str(folder / f"{name}.key")]
    extensions = ["-addext", f"extendedKeyUsage={usage}"] if usage else []
    run("openssl", "req", "-x509", *new_key, "-days", "1", "-subj", f"/CN=computername test {name}",
        *extensions, *options, "-out", str(folder / f"{name}.pem"))


def make_issued_certificate(folder, name):
    """folder/NAME.key, an EC key, and folder/NAME.pem, a code-signing certificate for it issued
    by a CA of its own, folder/NAME-ca.pem; and folder/NAME-chain.pem, both."""
    make_certificate(folder, f"{name}-ca", "anyExtendedKeyUsage", "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-noenc",
        "-subj", f"/CN=computername test {name}", "-keyout", str(folder / f"{name}.key"),
        "-out", str(folder / f"{name}.csr"))
    (folder / f"{name}.ext").write_text("extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n")
    run("openssl", "x509", "-req", "-in", str(folder / f"{name}.csr"), "-CA", str(folder / f"{name}-ca.pem"),
        "-CAkey", str(folder / f"{name}-ca.key"), "-days", "1", "-out", str(folder / f"{name}.pem"),
        "-extfile", str(folder / f"{name}.ext"))
    (folder / f"{name}-chain.pem").write_bytes((folder / f"{name}.pem").read_bytes() +
                                               (folder / f"{name}-ca.pem").read_bytes())


def run(*command):
    subprocess.run(command, check=True, capture_output=True)


def wait_for(path):
    """Until something has written path, for as long as a loaded machine may need."""
    for tries in range(6000):
        if path.exists() and path.read_text().strip():
            return path.read_text().strip()
        time.sleep(0.01 if tries < 100 else 0.1)
    raise TimeoutError(path)


@unittest.skipUnless(shutil.which("openssl") and shutil.which("curl"), "needs openssl and curl")
class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="computername-settings-")
        cls.addClassCleanup(cls.folder.cleanup)
        keys = cls.keys = pathlib.Path(cls.folder.name, "keys")
        make_certificate(keys, "signer")
        make_certificate(keys, "other")
        signer_key = keys / "signer.key"
        make_certificate(keys, "server", "serverAuth", key=signer_key)
        make_certificate(keys, "encipherer", "codeSigning", "-addext", "keyUsage=critical,keyEncipherment",
                         key=signer_key)
        make_certificate(keys, "individual", "1.3.6.1.4.1.311.2.1.21", key=signer_key)
        make_certificate(keys, "any-use", None, key=signer_key)
        run("openssl", "x509", "-in", str(keys / "signer.pem"), "-outform", "DER", "-out", str(keys / "signer.der"))
        make_issued_certificate(keys, "orphan")
        (keys / "issuer-first.pem").write_bytes((keys / "orphan-ca.pem").read_bytes() +
                                                (keys / "orphan.pem").read_bytes())
        passphrases = {"right": b"secret\n", "1023": b"x" * 1023}
        for name, passphrase in passphrases.items():
            (keys / f"{name}-passphrase").write_bytes(passphrase)
            run("openssl", "pkey", "-in", str(signer_key), "-aes256", "-passout", f"file:{keys}/{name}-passphrase",
                "-out", str(keys / f"locked-{name}.key"))
        for name, text in {"crlf": b"secret\r\n", "bare": b"secret", "wrong": b"wrong\n",
                           "two-lines": b"secret\nsecret\n", "blank-line": b"secret\n\n", "empty": b"",
                           "lf": b"\n", "nul": b"sec\0ret\n", "1024": b"x" * 1024 + b"\n",
                           "long": b"x" * 4000}.items():
            (keys / f"{name}-passphrase").write_bytes(text)
        # Time-stamping servers on 127.0.0.1, gone by themselves after two minutes: one whose
        # stamps chain to no root the system trusts, one that rejects every request; and a port
        # nobody listens on, and a server that takes connections and never answers.
        cls.servers = {}
        for mode in ("grant", "reject"):
            make_certificate(keys / mode, "tsa", "critical,timeStamping")
            server = subprocess.Popen([sys.executable, str(HELPERS / "timestamp_server.py"), str(keys / mode),
                                       "120", mode])
            cls.addClassCleanup(server.wait)
            cls.addClassCleanup(server.terminate)
            cls.servers[mode] = f"http://127.0.0.1:{wait_for(keys / mode / 'port')}"
        with socket.create_server(("127.0.0.1", 0)) as unused:
            cls.servers["refusing"] = f"http://127.0.0.1:{unused.getsockname()[1]}"
        silent = socket.create_server(("127.0.0.1", 0))
        cls.addClassCleanup(silent.close)
        cls.servers["silent"] = f"http://127.0.0.1:{silent.getsockname()[1]}"

    def sign(self, cert=None, key=None, password_file=None, timestamp_url=None, timestamp_ca_file=None,
             now=None, processes=None, home=None):
        given = [str(value) if isinstance(value, pathlib.Path) else value
                 for value in (cert, key, password_file, timestamp_url, timestamp_ca_file)]
        private = tempfile.mkdtemp(dir=self.folder.name)
        steps = Steps(processes or Processes(), None, tool_environment(home or private))
        return sign.inputs(steps, *given, self.folder.name, private, time.time() if now is None else now)

    def test_table(self):
        keys = self.keys
        sign = {"cert": keys / "signer.pem", "key": keys / "signer.key"}
        locked = {"cert": keys / "signer.pem", "key": keys / "locked-right.key"}
        unsigned = "is set but COMPUTERNAME_SIGNING_CERT and COMPUTERNAME_SIGNING_KEY are not, so nothing would be signed"
        password = "COMPUTERNAME_SIGNING_PASSWORD_FILE"
        plain = ("osslsigncode", "openssl")
        rows = [
            ({}, None),
            ({"cert": "", "key": ""}, None),
            (sign, {"tools": plain, "passphrase": None, "timestamp_url": None}),
            ({"cert": keys / "orphan-chain.pem", "key": keys / "orphan.key"}, {"tools": plain}),
            ({"cert": keys / "any-use.pem", "key": keys / "signer.key"}, {"tools": plain}),
            ({"cert": "keys/signer.pem", "key": "keys/../keys/signer.key"}, {"tools": plain}),
            ({**locked, "password_file": keys / "right-passphrase"}, {"passphrase": b"secret"}),
            ({**locked, "password_file": keys / "crlf-passphrase"}, {"passphrase": b"secret"}),
            ({**locked, "password_file": keys / "bare-passphrase"}, {"passphrase": b"secret"}),
            ({"cert": keys / "signer.pem", "key": keys / "locked-1023.key", "password_file": keys / "1023-passphrase"},
             {"passphrase": b"x" * 1023}),
            ({**sign, "timestamp_url": self.servers["grant"], "timestamp_ca_file": keys / "grant" / "tsa.pem"},
             {"tools": (*plain, "curl"), "timestamp_url": self.servers["grant"]}),
            ({"cert": keys / "signer.pem"}, refused("COMPUTERNAME_SIGNING_CERT is set but COMPUTERNAME_SIGNING_KEY is not: set both or neither$")),
            ({"key": keys / "signer.key"}, refused("COMPUTERNAME_SIGNING_KEY is set but COMPUTERNAME_SIGNING_CERT is not: set both or neither$")),
            ({"cert": "keys/none.pem", "key": keys / "signer.key"},
             refused(f"COMPUTERNAME_SIGNING_CERT: {re.escape(settings.shell_quoted(f'{self.folder.name}/keys/none.pem'))} "
                     "is not a readable file$")),
            ({"cert": keys, "key": keys / "signer.key"}, refused("COMPUTERNAME_SIGNING_CERT: .* is not a readable file$")),
            ({"cert": keys / "signer.pem", "key": keys / "none.key"}, refused("COMPUTERNAME_SIGNING_KEY: .*/none.key is not a readable file$")),
            ({"cert": keys / "signer.der", "key": keys / "signer.key"},
             refused("COMPUTERNAME_SIGNING_CERT: .*/signer.der is a DER certificate; give it as PEM: openssl x509 -inform DER")),
            ({"cert": keys / "signer.key", "key": keys / "signer.key"}, refused("COMPUTERNAME_SIGNING_CERT: .*/signer.key holds no PEM certificate$")),
            ({"cert": keys / "signer.pem", "key": keys / "other.key"},
             refused("COMPUTERNAME_SIGNING_KEY: .*/other.key is not the key of the certificate in .*/signer.pem$")),
            ({"cert": keys / "issuer-first.pem", "key": keys / "orphan.key"},
             refused("COMPUTERNAME_SIGNING_CERT: the certificate of the key in .* is not the first in .*issuer-first.pem: put the signing certificate first")),
            ({"cert": keys / "individual.pem", "key": keys / "signer.key"},
             refused("COMPUTERNAME_SIGNING_CERT: .* is not for code signing: Microsoft Individual Code Signing$")),
            ({"cert": keys / "server.pem", "key": keys / "signer.key"},
             refused("COMPUTERNAME_SIGNING_CERT: .* is not for code signing: TLS Web Server Authentication$")),
            ({"cert": keys / "encipherer.pem", "key": keys / "signer.key"},
             refused("COMPUTERNAME_SIGNING_CERT: .* does not allow digital signatures: Key Encipherment$")),
            ({**sign, "now": time.time() + 3 * DAY},
             refused("COMPUTERNAME_SIGNING_CERT: the certificate in .*/signer.pem is not valid now: notBefore=.* GMT notAfter=.* GMT$")),
            ({**sign, "now": time.time() - 3 * DAY}, refused("COMPUTERNAME_SIGNING_CERT: .* is not valid now")),
            ({"cert": keys / "orphan.pem", "key": keys / "orphan.key"},
             refused("COMPUTERNAME_SIGNING_CERT: the chain in .* does not reach a trusted root .*unable to get local issuer certificate")),
            ({"cert": keys / "signer.pem", "key": keys / "locked-right.key"},
             refused(rf"COMPUTERNAME_SIGNING_KEY: .* \(if it has a passphrase, name the file holding it in {password}\)$")),
            ({**locked, "password_file": keys / "wrong-passphrase"},
             refused(f"COMPUTERNAME_SIGNING_KEY: .* cannot be read as a PEM private key with the passphrase in {password}$")),
            ({**sign, "password_file": keys / "none"}, refused(f"{password}: .*/none is not a readable file$")),
            *(({**locked, "password_file": keys / f"{name}-passphrase"}, refused(f"{password}: .*/{name}-passphrase must hold one line, the passphrase$"))
              for name in ("two-lines", "blank-line", "empty", "lf")),
            ({**locked, "password_file": keys / "nul-passphrase"}, refused(f"{password}: the passphrase in .* holds a NUL byte")),
            *(({**locked, "password_file": keys / f"{name}-passphrase"},
               refused(f"{password}: the passphrase in .*/{name}-passphrase is longer than the 1023 bytes that OpenSSL reads$"))
              for name in ("1024", "long")),
            ({**sign, "password_file": keys / "wrong-passphrase"}, refused(f"{password} is set, but the key in .* has no passphrase: unset it$")),
            ({"password_file": keys / "wrong-passphrase"}, refused(f"{password} {unsigned}")),
            ({"timestamp_url": self.servers["refusing"]}, refused(f"COMPUTERNAME_TIMESTAMP_URL {unsigned}")),
            ({"timestamp_ca_file": keys / "signer.pem"}, refused(f"COMPUTERNAME_TIMESTAMP_CA_FILE {unsigned}")),
            ({**sign, "timestamp_url": "ftp://127.0.0.1/"}, refused("COMPUTERNAME_TIMESTAMP_URL must be an http or https URL, not ftp://127.0.0.1/$")),
            ({**sign, "timestamp_url": "http://127.0.0.1/ x"}, refused("COMPUTERNAME_TIMESTAMP_URL must be an http or https URL")),
            ({**sign, "timestamp_url": self.servers["refusing"]},
             refused(r"COMPUTERNAME_TIMESTAMP_URL: http://127.0.0.1:[0-9]+ gave no time stamp: \(7\) Failed to connect")),
            ({"cert": keys / "any-use.pem", "key": keys / "signer.key", "timestamp_url": self.servers["refusing"]},
             refused(r"COMPUTERNAME_TIMESTAMP_URL: http://127.0.0.1:[0-9]+ gave no time stamp: \(7\) Failed to connect")),
            ({**sign, "timestamp_url": self.servers["reject"]},
             refused("COMPUTERNAME_TIMESTAMP_URL: http://127.0.0.1:[0-9]+ answered with something other than a time stamp: .*Rejected")),
            ({**sign, "timestamp_url": self.servers["grant"]},
             refused("COMPUTERNAME_TIMESTAMP_URL: the time stamps of http://127.0.0.1:[0-9]+ reach no trusted root")),
            ({**sign, "timestamp_url": self.servers["grant"], "timestamp_ca_file": keys / "none.pem"},
             refused("COMPUTERNAME_TIMESTAMP_CA_FILE: .*/none.pem is not a readable file$")),
        ]
        # OpenSSL takes tens of milliseconds to start: the rows run side by side.
        with concurrent.futures.ThreadPoolExecutor(8) as rows_at_once:
            outcomes = list(rows_at_once.map(lambda row: self.outcome(**row[0]), rows))
        for (given, expected), (signed, refusal) in zip(rows, outcomes):
            with self.subTest(**{name: str(value) for name, value in given.items()}):
                if isinstance(expected, re.Pattern):
                    self.assertRegex(refusal, "^" + expected.pattern)
                elif expected is None:
                    self.assertEqual((signed, refusal), (None, None))
                else:
                    self.assertIsNone(refusal)
                    for field, value in expected.items():
                        found = getattr(signed, field)
                        if field == "passphrase" and found is not None:
                            found = pathlib.Path(found).read_bytes()
                        self.assertEqual(found, value, field)

    def outcome(self, **given):
        """What signing returns, and the message it refuses with, either None."""
        try:
            return self.sign(**given), None
        except Refused as refusal:
            return None, str(refusal)

    def test_what_signs_is_the_private_copies_of_what_was_checked(self):
        signed = self.sign(self.keys / "signer.pem", "keys/locked-right.key", self.keys / "crlf-passphrase")
        self.assertEqual(pathlib.Path(signed.cert).read_bytes(), (self.keys / "signer.pem").read_bytes())
        self.assertEqual(pathlib.Path(signed.key).read_bytes(), (self.keys / "locked-right.key").read_bytes())
        for private in (signed.cert, signed.key, signed.passphrase, signed.trusted):
            self.assertEqual(stat.S_IMODE(os.stat(private).st_mode), 0o600, private)
        self.assertTrue(pathlib.Path(signed.trusted).read_bytes().startswith(pathlib.Path(signed.cert).read_bytes()))
        ends = subprocess.run(["openssl", "x509", "-in", signed.cert, "-noout", "-enddate"], capture_output=True,
                              text=True, check=True).stdout
        self.assertEqual(time.strftime("notAfter=%b %e %H:%M:%S %Y GMT\n", time.gmtime(signed.expiry)), ends)

    def test_no_program_gets_the_passphrase_on_its_command_line(self):
        commands = []

        class Recording(Processes):
            def run(self, command, **options):
                commands.append(command)
                return super().run(command, **options)

        self.sign(self.keys / "signer.pem", self.keys / "locked-right.key", self.keys / "right-passphrase",
                  self.servers["grant"], self.keys / "grant" / "tsa.pem", processes=Recording())
        self.assertIn("curl", [command[0] for command in commands])
        self.assertTrue(any(f"file:" in argument for command in commands for argument in command))
        self.assertFalse([command for command in commands if any("secret" in argument for argument in command)])

    def test_no_curl_configuration_of_anyone_s_is_read(self):
        home = pathlib.Path(tempfile.mkdtemp(dir=self.folder.name))
        (home / ".curlrc").write_text(f"proxy = {self.servers['refusing']}\n")
        signed = self.sign(self.keys / "signer.pem", self.keys / "signer.key", None, self.servers["grant"],
                           self.keys / "grant" / "tsa.pem", home=home)
        self.assertEqual(signed.timestamp_url, self.servers["grant"])

    def test_a_server_that_never_answers_is_given_up_on(self):
        with mock.patch.object(sign, "TIMESTAMP_SECONDS", 1):
            with self.assertRaisesRegex(Refused, "^COMPUTERNAME_TIMESTAMP_URL: http://127.0.0.1:[0-9]+ gave no"
                                                 " time stamp: .*timed out"):
                self.sign(self.keys / "signer.pem", self.keys / "signer.key", timestamp_url=self.servers["silent"])

    def test_unstamped_signatures_are_warned_of_with_the_day_they_stop_verifying(self):
        signed = self.sign(self.keys / "signer.pem", self.keys / "signer.key")
        self.assertRegex(sign.timestamp_warning(signed),
                         "^warning: COMPUTERNAME_TIMESTAMP_URL is not set, so no signature is time-stamped: every"
                         r" signature stops verifying when the certificate expires \([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]{2}"
                         r" [0-9:]{8} UTC [0-9]{4}\)$")
        self.assertIsNone(sign.timestamp_warning(None))
        stamped = self.sign(self.keys / "signer.pem", self.keys / "signer.key", None, self.servers["grant"],
                            self.keys / "grant" / "tsa.pem")
        self.assertIsNone(sign.timestamp_warning(stamped))


if __name__ == "__main__":
    unittest.main()
