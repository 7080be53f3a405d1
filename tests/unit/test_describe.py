"""The describe step with a runner that answers as each row says: a program that fails while the
release is described ends the release with its one-line refusal and status 1, no traceback."""
import contextlib
import io
import json
import os
import pathlib
import shutil
import tempfile
import unittest
from unittest import mock

from releasing import release
from releasing.describe import Made
from releasing.facts import settings_from
from releasing.folders import Folders
from releasing.processes import Processes, Steps

PROPERTIES = "Property\tValue\ns72\tl0\nProperty\tProperty\nProductCode\t{P}\nUpgradeCode\t{U}\n"


def answer(command):
    """What each program the describers run says where it works: (status, output, errors)."""
    # dpkg's programs are given its database first (toolchain.dpkg), which changes no answer.
    program, arguments = os.path.basename(command[0]), [part for part in command[1:] if not part.startswith("--admindir=")]
    if arguments[0].startswith(("-print-prog-name=", "-print-file-name=")):
        return 0, arguments[0].split("=", 1)[1] + "\n", ""
    if program == "dpkg-query" and arguments[0] == "--search":
        return 0, "".join(f"libc6:amd64: {path}\n" for path in arguments[1:]), ""
    return 0, {"ldd": "", "dpkg-query": "libc6:amd64 2.36-9\n", "dpkg": "amd64\n",
               "msiinfo": PROPERTIES}[program], ""


class Scripted(Processes):
    """Every program answered by answer(), but FAILING, which fails."""

    def __init__(self, failing):
        super().__init__()
        self.failing = failing

    def run(self, command, **options):
        if os.path.basename(command[0]) == self.failing:
            return 1, b"", f"{self.failing}: it failed\n".encode()
        status, output, errors = answer(command)
        return status, output.encode(), errors.encode()


class FailingDescribers(unittest.TestCase):
    def setUp(self):
        project = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, project)
        self.folders = Folders.of(project)
        self.folders.make()
        for build, program in ((self.folders.native, "computername"), (self.folders.windows, "computername.exe")):
            (build / "packages").mkdir(parents=True)
            (build / program).write_bytes(b"program")
            (build / "CMakeCache.txt").write_text("CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/c++\n")
            (build / "release-facts.json").write_text(json.dumps(
                {"version": "1.0.0", "release_date": "2026-12-20", "description": "a", "runtimes": []}))
        (self.folders.source / "packaging").mkdir()
        (self.folders.source / "packaging" / "static-runtimes.tsv").write_text("any\tlibstdc++.a\n")
        for package in ("computername-1.0.0-win64.msi", "computername-1.0.0-win64.zip"):
            (self.folders.staging / package).write_bytes(b"package")

    def described(self, failing):
        """release.main's status and what it said, where describing the release ran into FAILING."""
        settings = settings_from({"SOURCE_DATE_EPOCH": "1700000000",
                                  "COMPUTERNAME_RELEASE_URL": "https://example.org/computername"})
        made = Made(None, False, [], str(self.folders.source))

        def describing(*_):
            steps = Steps(Scripted(failing), None, {"PATH": "/usr/bin:/bin"})
            release.describe(steps, self.folders, made, settings)

        said = io.StringIO()
        with mock.patch.object(release, "release", describing), contextlib.redirect_stderr(said):
            return release.main([], {}), said.getvalue()

    def test_table(self):
        #       failing       what the release says
        rows = [(None,        None),
                ("c++",       "release: c++ -print-prog-name=cc1plus: c++: it failed\n"),
                ("dpkg",      "release: dpkg --print-architecture: dpkg: it failed\n"),
                ("msiinfo",   "release: msiinfo export: msiinfo: it failed\n"),
                ("dpkg-query", "release: no Debian package holds ")]
        for failing, expected in rows:
            with self.subTest(failing=failing):
                status, said = self.described(failing)
                if expected is None:
                    self.assertEqual((status, said), (0, ""))
                    self.assertTrue((self.folders.staging / "SHA256SUMS").is_file())
                else:
                    self.assertEqual(status, 1)
                    self.assertTrue(said.startswith(expected), said)
                    self.assertEqual(said.count("\n"), 1, said)


if __name__ == "__main__":
    unittest.main()
