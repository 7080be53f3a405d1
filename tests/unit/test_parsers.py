"""What the release reads of its tools' output, and writes of its own, as tables: each row what
the tool (or the caller) gives and what the release takes of it. No program runs."""
import contextlib
import io
import pathlib
import tempfile
import unittest

from releasing import publish, source, toolchain
from releasing.describe import winget
from releasing.environment import settings_of
from releasing.report import Refused


class Table(unittest.TestCase):
    def assert_rows(self, read, rows):
        for given, expected in rows:
            with self.subTest(given=given):
                self.assertEqual(read(given), expected)


class DpkgDiversions(Table):
    def test_table(self):
        self.assert_rows(toolchain.diversions, [
            ("", {}),
            ("/bin/sh\n/bin/sh.distrib\ndash\n", {"/bin/sh": ("dash", "/bin/sh.distrib")}),
            ("/usr/bin/ninja\n/usr/bin/ninja.real\n:\n", {"/usr/bin/ninja": ("LOCAL", "/usr/bin/ninja.real")}),
            # What dpkg-divert --list would show as "local diversion of /usr/bin/ninja to /x to /y".
            ("/usr/bin/ninja\n/x to /y\n:\n", {"/usr/bin/ninja": ("LOCAL", "/x to /y")}),
            ("/usr/a b\n/usr/a b.real\npkg\n/bin/sh\n/bin/sh.distrib\ndash\n",
             {"/usr/a b": ("pkg", "/usr/a b.real"), "/bin/sh": ("dash", "/bin/sh.distrib")}),
            # dpkg skips a path's leading slashes and "./" pairs: each of these diverts /usr/bin/ninja.
            ("//usr/bin/ninja\n/usr/bin/ninja.real\n:\n", {"/usr/bin/ninja": ("LOCAL", "/usr/bin/ninja.real")}),
            ("/./usr/bin/ninja\n/.//usr/bin/ninja.real\n:\n", {"/usr/bin/ninja": ("LOCAL", "/usr/bin/ninja.real")}),
            ("usr/bin/ninja\n./usr/bin/ninja.real\n:\n", {"/usr/bin/ninja": ("LOCAL", "/usr/bin/ninja.real")}),
            # Nothing else of a path: these divert no file of that name.
            ("/usr/bin/./ninja\n/usr/bin/ninja.real\n:\n", {"/usr/bin/./ninja": ("LOCAL", "/usr/bin/ninja.real")}),
            ("/usr//bin/ninja/\n/usr/bin/ninja.real\n:\n", {"/usr//bin/ninja/": ("LOCAL", "/usr/bin/ninja.real")}),
        ])

    def test_a_file_dpkg_would_not_write(self):
        with self.assertRaisesRegex(Refused, "^/var/lib/dpkg/diversions is not three lines a diversion"):
            toolchain.diversions("/usr/bin/ninja\n/usr/bin/ninja.real\n")


class DpkgQuerySearch(Table):
    def test_table(self):
        self.assert_rows(toolchain.holders, [
            ("", {}),
            ("cmake: /usr/bin/cmake\n", {"/usr/bin/cmake": ["cmake"]}),
            ("libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6\n",
             {"/lib/x86_64-linux-gnu/libc.so.6": ["libc6:amd64"]}),
            # A folder that several packages hold.
            ("gcc-12:amd64, libgcc-12-dev:amd64: /usr/lib/gcc/x86_64-linux-gnu/12\n",
             {"/usr/lib/gcc/x86_64-linux-gnu/12": ["gcc-12:amd64", "libgcc-12-dev:amd64"]}),
            # Diversions name who diverted, not who holds.
            ("diversion by dash from: /bin/sh\ndiversion by dash to: /bin/sh.distrib\ndash: /bin/sh\n",
             {"/bin/sh": ["dash"]}),
            ("local diversion from: /usr/bin/x\nlocal diversion to: /usr/bin/x.real\n", {}),
            # A path with ": " in it.
            ("odd: /usr/share/a: b\n", {"/usr/share/a: b": ["odd"]}),
        ])

    def test_merged_usr_places(self):
        self.assert_rows(toolchain.old_place, [
            ("/usr/bin/cmake", "/bin/cmake"),
            ("/usr/sbin/ldconfig", "/sbin/ldconfig"),
            ("/usr/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6"),
            ("/usr/lib64/ld-linux-x86-64.so.2", "/lib64/ld-linux-x86-64.so.2"),
            ("/usr/share/doc/x", "/usr/share/doc/x"),
            ("/usr/libexec/x", "/libexec/x"),
            ("/opt/usr/bin/x", "/opt/usr/bin/x"),
        ])


class DpkgQueryShow(Table):
    def test_table(self):
        self.assert_rows(toolchain.installed_packages, [
            ("", set()),
            ("cmake installed\nninja-build not-installed\nwixl installed\n", {"cmake", "wixl"}),
            ("git config-files\ngit-man half-installed\n", set()),
        ])


class DpkgVerify(Table):
    def test_table(self):
        self.assert_rows(toolchain.changed_paths, [
            ("", []),
            ("??5??????   /usr/bin/cmake\n", ["/usr/bin/cmake"]),
            # A configuration file is the machine's to change.
            ("??5?????? c /etc/ld.so.conf\n", []),
            ("missing     /usr/bin/ninja\nmissing   c /etc/gitconfig\n", ["/usr/bin/ninja"]),
            ("??5??????   /usr/share/a b\n", ["/usr/share/a b"]),
            # What it cannot place is named whole.
            ("dpkg: warn\n", ["dpkg: warn"]),
        ])


class Ldd(Table):
    def test_table(self):
        self.assert_rows(toolchain.loaded_libraries, [
            ("\tstatically linked\n", []),
            ("\tnot a dynamic executable\n", []),
            ("\tlinux-vdso.so.1 (0x00007ffd)\n"
             "\tlibisl.so.23 => /lib/x86_64-linux-gnu/libisl.so.23 (0x00007f1)\n"
             "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x00007f2)\n"
             "\t/lib64/ld-linux-x86-64.so.2 (0x00007f3)\n",
             ["/lib/x86_64-linux-gnu/libisl.so.23", "/lib/x86_64-linux-gnu/libc.so.6", "/lib64/ld-linux-x86-64.so.2"]),
            ("\tlibgone.so.1 => not found\n", []),
            # Asked of several programs, ldd names each on a line of its own, which is no library
            # whatever the name holds.
            ("/usr/bin/a (0x1):\n\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x00007f2)\n/usr/bin/script:\n",
             ["/lib/x86_64-linux-gnu/libc.so.6"]),
        ])


class GitCatFileBatch(unittest.TestCase):
    A, B = "a" * 40, "b" * 40

    def test_table(self):
        shaped = f"{self.B} blob 1\n\n".encode()
        rows = [
            ([self.A], f"{self.A} blob 5\nhello\n".encode(), {self.A: b"hello"}),
            ([self.A, self.B], f"{self.A} blob 0\n\n{self.B} blob 3\n\n\0\n\n".encode(),
             {self.A: b"", self.B: b"\n\0\n"}),
            # A blob's bytes as they are, a header's shape among them.
            ([self.A, self.B], b"%s blob %d\n%s\n%s blob 1\n!\n" % (self.A.encode(), len(shaped), shaped, self.B.encode()),
             {self.A: shaped, self.B: b"!"}),
        ]
        for wanted, output, expected in rows:
            with self.subTest(output=output):
                self.assertEqual(source.batch_contents(output, wanted), expected)

    def test_a_missing_object_is_named(self):
        with self.assertRaisesRegex(source.Refused, f"^git cat-file: {self.A} is missing from the repository$"):
            source.batch_contents(f"{self.A} missing\n".encode(), [self.A])


class CallerSettings(unittest.TestCase):
    def test_table(self):
        #       the caller's environment                       the settings              named as left out
        rows = [({},                                           {},                       []),
                ({"COMPUTERNAME_MAINTAINER": "A <a@b.c>", "HOME": "/root", "TERM": "xterm"},
                 {"COMPUTERNAME_MAINTAINER": "A <a@b.c>"},                               []),
                ({"SOURCE_DATE_EPOCH": "1", "COMPUTERNAME_ALLOW_DIRTY": "yes"},
                 {"SOURCE_DATE_EPOCH": "1", "COMPUTERNAME_ALLOW_DIRTY": "yes"},          []),
                ({"CC": "clang", "LD_PRELOAD": "/x.so", "MAKEFLAGS": "-j", "https_proxy": "http://p"},
                 {},                                        ["CC=clang", "LD_PRELOAD=/x.so", "MAKEFLAGS=-j"]),
                ({"COMPUTERNAME_VERBOSE": "1", "GIT_DIR": "/elsewhere"}, {},             ["GIT_DIR=/elsewhere"]),
                # An empty value is a value, for its check to refuse or take.
                ({"COMPUTERNAME_WINGET_ID": ""},               {"COMPUTERNAME_WINGET_ID": ""}, [])]
        for caller, expected, left_out in rows:
            with self.subTest(caller=caller):
                said = io.StringIO()
                with contextlib.redirect_stderr(said):
                    settings = settings_of(caller)
                self.assertEqual(settings.values(), expected)
                self.assertEqual(said.getvalue(), "".join(
                    f"release: left out of the build, since it would change the bytes: {line}\n" for line in left_out))


class Sha256Sums(unittest.TestCase):
    EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"

    def test_table(self):
        #       files                                         SHA256SUMS
        rows = [({},                                          ""),
                ({"b": b"", "a": b""},                        f"{self.EMPTY}  a\n{self.EMPTY}  b\n"),
                # By the bytes of the names: capitals, then "." before lower case.
                ({"winget.x.yaml": b"", "Z": b"", "w": b"", "winget.yaml": b"", "winget_": b""},
                 f"{self.EMPTY}  Z\n{self.EMPTY}  w\n{self.EMPTY}  winget.x.yaml\n{self.EMPTY}  winget.yaml\n"
                 f"{self.EMPTY}  winget_\n"),
                # An old SHA256SUMS is not named in the new one.
                ({"SHA256SUMS": b"old\n", "a": b"abc"},
                 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  a\n")]
        for files, expected in rows:
            with self.subTest(files=files), tempfile.TemporaryDirectory() as folder:
                folder = pathlib.Path(folder)
                for name, data in files.items():
                    (folder / name).parent.mkdir(parents=True, exist_ok=True)
                    (folder / name).write_bytes(data)
                publish.sum_up(folder)
                self.assertEqual((folder / "SHA256SUMS").read_text(), expected)


class WingetYaml(Table):
    def test_table(self):
        self.assert_rows(winget.yaml_lines, [
            ({}, []),
            ({"PackageVersion": "1.0.0"}, ['PackageVersion: "1.0.0"']),
            # Every scalar quoted as JSON, which YAML reads the same: no "yes", no number, no colon.
            ({"A": "yes", "B": "1.10", "C": "a: b", "D": "Jöhn \"x\"\n"},
             ['A: "yes"', 'B: "1.10"', 'C: "a: b"', 'D: "J\\u00f6hn \\"x\\"\\n"']),
            ({"Tags": ["cli", "netbios"]}, ["Tags:", '  - "cli"', '  - "netbios"']),
            ({"Installers": [{"Architecture": "x64", "Entries": [{"UpgradeCode": "{U}"}]}]},
             ["Installers:", '  - Architecture: "x64"', "    Entries:", '      - UpgradeCode: "{U}"']),
            ({"Outer": {"Inner": "v"}}, ["Outer:", '  Inner: "v"']),
        ])

    def test_msi_properties(self):
        header = "Property\tValue\ns72\tl0\nProperty\tProperty\n"
        self.assert_rows(winget.msi_properties, [
            (header, {}),
            (header + "ProductCode\t{P}\nUpgradeCode\t{U}\n", {"ProductCode": "{P}", "UpgradeCode": "{U}"}),
            (header + "Text\ta\tb\n", {"Text": "a\tb"}),
        ])


if __name__ == "__main__":
    unittest.main()
