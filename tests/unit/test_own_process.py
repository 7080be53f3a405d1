"""The release's own process: the OpenSSL configuration that it and every program it runs get,
the bytecode its Python never reads, and its own files checked as the build's are."""
import os
import pathlib
import subprocess
import tempfile
import types
import unittest

from releasing import opened
from releasing.environment import tool_environment
from releasing.settings import shell_quoted
from releasing.start import FRESH_PYTHON, OPENSSL_CONFIG

TOOLS = pathlib.Path(opened.__file__).resolve().parent.parent


def needs(path):
    return unittest.skipUnless(os.access(path, os.X_OK), f"needs {path}")


class OwnFiles(unittest.TestCase):
    def test_table(self):
        maps = ("55d0-55d1 r--p 00000000 08:01 12 /usr/bin/python3.11\n"
                "7f00-7f01 r-xp 00001000 08:01 13 /usr/lib/x86_64-linux-gnu/libcrypto.so.3\n"
                "7f02-7f03 rw-p 00000000 00:00 0 \n"
                "7ffd-7ffe rw-p 00000000 00:00 0                          [stack]\n"
                "7f04-7f05 r--p 00000000 08:01 14 /opt/a b.so\n")
        modules = [types.SimpleNamespace(__file__="/usr/lib/python3.11/json/encoder.py"),
                   types.SimpleNamespace(__file__=None),  # a namespace package
                   types.SimpleNamespace(),  # built in
                   types.SimpleNamespace(__file__="relative.py")]
        self.assertEqual(opened.own_files(maps, modules),
                         {"/usr/bin/python3.11", "/usr/lib/x86_64-linux-gnu/libcrypto.so.3", "/opt/a b.so",
                          "/usr/lib/python3.11/json/encoder.py"})


class OwnChecked(unittest.TestCase):
    @needs(FRESH_PYTHON[0])
    def test_table(self):
        # A module that no package holds, imported by a Debian Python that checks itself: refused
        # and named, unless its folder is among the release's own.
        script = ("import pathlib, sys\n"
                  "sys.path[:0] = [sys.argv[1], sys.argv[2]]\n"
                  "from releasing import opened\n"
                  "from releasing.environment import tool_environment\n"
                  "from releasing.processes import Processes, Steps\n"
                  "from releasing.report import Refused\n"
                  "import stray\n"
                  "own = [pathlib.Path(opened.__file__).parent, *map(pathlib.Path, sys.argv[3:])]\n"
                  "try:\n"
                  "    opened.check_own(Steps(Processes(), None, tool_environment(sys.argv[2])), 'tools', own)\n"
                  "except Refused as refusal:\n"
                  "    print(refusal)\n")
        with tempfile.TemporaryDirectory() as folder:
            stray = pathlib.Path(folder, "stray.py")
            stray.write_text("")
            #     own folders beside the release's  printed
            rows = [([],                              "the release's own Python loaded files that are not Debian's"
                                                      f" as Debian ships them:\n  {shell_quoted(str(stray))} (no Debian"
                                                      " package holds it)\n"),
                    ([folder],                        "")]
            for own, expected in rows:
                with self.subTest(own=own):
                    ran = subprocess.run([*FRESH_PYTHON, "-c", script, str(TOOLS), folder, *own],
                                         capture_output=True, text=True, env={"LC_ALL": "C.UTF-8"}, check=True)
                    self.assertEqual(ran.stdout, expected)


class NoBytecodeRead(unittest.TestCase):
    @needs(FRESH_PYTHON[0])
    def test_changed_bytecode_beside_its_source(self):
        # Bytecode that Python takes without looking at its source (unchecked-hash), made by the
        # same Python from another source than the one beside it: the fresh Python runs the source.
        compiled = ("import importlib.util, py_compile, sys\n"
                    "py_compile.compile(sys.argv[1], importlib.util.cache_from_source(sys.argv[1]),"
                    " invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)\n")
        with tempfile.TemporaryDirectory() as folder:
            source = pathlib.Path(folder, "module.py")
            source.write_text("SAID = 'changed'\n")
            subprocess.run([FRESH_PYTHON[0], "-I", "-c", compiled, str(source)], check=True)
            source.write_text("SAID = 'source'\n")
            bytecode = list(pathlib.Path(folder, "__pycache__").iterdir())
            ran = subprocess.run([*FRESH_PYTHON, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import module;"
                                  " print(module.SAID)", folder], capture_output=True, text=True, check=True)
            self.assertEqual(ran.stdout, "source\n")
            self.assertEqual(list(pathlib.Path(folder, "__pycache__").iterdir()), bytecode)


class OpenSSLConfiguration(unittest.TestCase):
    def test_every_program_gets_the_release_s_own(self):
        self.assertEqual(tool_environment(pathlib.Path("/h"))["OPENSSL_CONF"], str(OPENSSL_CONFIG))

    @needs("/usr/bin/openssl")
    def test_it_loads_nothing_but_the_default_provider(self):
        with tempfile.TemporaryDirectory() as home:
            ran = subprocess.run(["openssl", "list", "-providers"], env=tool_environment(pathlib.Path(home)),
                                 capture_output=True, text=True, check=True)
        self.assertEqual([line.strip() for line in ran.stdout.splitlines() if line.startswith("  ") and
                          not line.startswith("    ")], ["default"])
        self.assertEqual([line for line in OPENSSL_CONFIG.read_text().splitlines() if not line.startswith("#")], [])
