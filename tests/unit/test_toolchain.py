"""How the release asks dpkg about the machine's tools: always of dpkg's own database, whatever
the machine's or the user's settings of dpkg name, and a package dpkg does not know a fault; and
ldd for the libraries they load."""
import os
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


# What ldd says of each stand-in program: its trace, or None where the loader's check of it
# crashes, which stops ldd there (as Debian 12's and 13's ldd do, after naming it).
TRACES = {"/usr/bin/a": "\tlibc.so.6 => /lib/x86_64-linux-gnu/libc.so.6 (0x1)\n\t/lib64/ld-linux-x86-64.so.2 (0x2)\n",
          "/usr/bin/b": "\tlibz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x3)\n",
          "/usr/bin/script": "",
          "/usr/bin/crashing": None}


class Ldd(Processes):
    """ldd's loop over its files, answered from TRACES: each named on a line of its own where
    there are several, and none after one that stops it."""

    def __init__(self):
        super().__init__()
        self.asked = []

    def run(self, command, **options):
        self.asked.append(command)
        output = ""
        for path in command[1:]:
            output += f"{path}:\n" if len(command) > 2 else ""
            if TRACES[path] is None:
                return 1, output.encode(), b"ldd: exited with unknown exit code (139)\n"
            output += TRACES[path]
        return 1, output.encode(), b""


class Libraries(unittest.TestCase):
    def test_table(self):
        a = ["/lib/x86_64-linux-gnu/libc.so.6", "/lib64/ld-linux-x86-64.so.2"]
        b = ["/lib/x86_64-linux-gnu/libz.so.1"]
        #        programs                                            libraries
        rows = [([],                                                 []),
                (["/usr/bin/a"],                                     a),
                (["/usr/bin/script", "/usr/bin/a", "/usr/bin/b"],    a + b),
                # A program that stops ldd hides no other's libraries.
                (["/usr/bin/crashing", "/usr/bin/a", "/usr/bin/b"],  a + b),
                (["/usr/bin/a", "/usr/bin/crashing", "/usr/bin/b"],  a + b),
                (["/usr/bin/b", "/usr/bin/crashing"],                b)]
        for programs, expected in rows:
            with self.subTest(programs=programs):
                processes = Ldd()
                steps = Steps(processes, None, tool_environment(os.devnull))
                self.assertEqual(toolchain.libraries(steps, programs), sorted(expected))
                # Each program asked of ldd once.
                self.assertEqual(sorted(path for command in processes.asked for path in command[1:]),
                                 sorted(programs))
