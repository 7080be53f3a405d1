"""How the release asks dpkg about the machine's tools: always of dpkg's own database, whatever
the machine's or the user's settings of dpkg name, and a package dpkg does not know a fault."""
import pathlib
import shutil
import tempfile
import unittest

from releasing import toolchain
from releasing.environment import tool_environment
from releasing.processes import Processes, Steps


class DpkgCommands(unittest.TestCase):
    def test_table(self):
        #        program         arguments                  command
        rows = [("dpkg",         ("--verify", "git"),       ["dpkg", "--admindir=/var/lib/dpkg", "--verify", "git"]),
                ("dpkg-query",   ("--search", "/usr/bin/git"),
                                                            ["dpkg-query", "--admindir=/var/lib/dpkg", "--search",
                                                             "/usr/bin/git"])]
        for program, arguments, expected in rows:
            with self.subTest(program=program):
                self.assertEqual(toolchain.dpkg(program, *arguments), expected)

    def test_not_installed(self):
        #        dpkg --verify's errors                                           packages
        rows = [("",                                                              []),
                ("dpkg: package 'cmake' is not installed\n",                      ["cmake"]),
                ("dpkg: package 'a' is not installed\ndpkg: warning: other\n"
                 "dpkg: package 'libc6:amd64' is not installed\n",               ["a", "libc6:amd64"])]
        for errors, expected in rows:
            with self.subTest(errors=errors):
                self.assertEqual(toolchain.not_installed(errors), expected)


@unittest.skipUnless(shutil.which("dpkg") and pathlib.Path("/var/lib/dpkg/info/coreutils.list").exists(),
                     "needs dpkg, and coreutils installed by it")
class Verified(unittest.TestCase):
    def test_table(self):
        # The user's settings of dpkg (HOME/.dpkg.cfg, read as /etc/dpkg/dpkg.cfg.d/'s files are)
        # naming an empty database, by which nothing would be installed, and so nothing changed.
        with tempfile.TemporaryDirectory() as folder:
            home, empty = pathlib.Path(folder, "home"), pathlib.Path(folder, "empty")
            (empty / "info").mkdir(parents=True)
            (empty / "status").touch()
            home.mkdir()
            (home / ".dpkg.cfg").write_text(f"admindir {empty}\n")
            steps = Steps(Processes(), None, tool_environment(home))
            #       packages                                changed, not installed
            rows = [(["coreutils"],                         ([], [])),
                    (["coreutils", "no-such-package-here"], ([], ["no-such-package-here"]))]
            for packages, expected in rows:
                with self.subTest(packages=packages):
                    self.assertEqual(toolchain.changed_files(steps, packages), expected)
            self.assertEqual(toolchain.held_as_installed(steps, ["/no/such/program"]),
                             ["/no/such/program (no Debian package holds /no/such/program)"])
            self.assertEqual(toolchain.owners(steps, ["/bin/ls"]), {"/bin/ls": ["coreutils"]})
