#!/usr/bin/env python3
"""computername.exe on a Windows host: what it writes, and what the file holds.

A Windows host runs this against the MSVC build; here it runs under Wine against the MinGW-w64
build, so that the file is proven before a Windows host runs it. The name is compared with
%COMPUTERNAME% as a Windows process sees it, byte for byte, so the name must be ASCII.

Environment:
  COMPUTERNAME_EXE  the executable under test
  MANIFEST_FILE     res/computername.manifest
  EXPECTED_IMPORTS  the DLLs it may import from, space-separated
  EXPECTED_PROTECTIONS  the loader protections it asks for, space-separated, as pe_image names them
  RUNNER            what runs a Windows program here (wine); unset on Windows
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent / "helpers"))
import pe_image  # noqa: E402

EXE = os.environ["COMPUTERNAME_EXE"]
RUNNER = [os.environ["RUNNER"]] if os.environ.get("RUNNER") else []

# Resource types, as pe_image names them, and the language of ours.
MANIFEST, VERSION = "24", "16"
US_ENGLISH = 1033


def run_windows(*command, stdout=subprocess.PIPE):
    return subprocess.run(RUNNER + list(command), stdout=stdout, stderr=subprocess.PIPE)


def computername_variable():
    """%COMPUTERNAME%, as cmd.exe expands it."""
    echo = run_windows("cmd", "/d", "/c", "echo %COMPUTERNAME%")
    assert echo.returncode == 0 and echo.stdout.endswith(b"\r\n"), echo
    return echo.stdout[:-2]


class Output(unittest.TestCase):
    def test_the_name_then_cr_lf_with_or_without_arguments(self):
        expected = computername_variable() + b"\r\n"
        for arguments in ([], ["/?"], ["--help", "two words", ""]):
            with self.subTest(arguments=arguments):
                result = run_windows(EXE, *arguments)
                self.assertEqual(
                    (result.stdout, result.returncode, result.stderr), (expected, 0, b"")
                )

    def test_a_file_and_a_pipe_receive_the_same_bytes(self):
        expected = computername_variable() + b"\r\n"
        with tempfile.TemporaryFile() as file:
            result = run_windows(EXE, stdout=file)
            file.seek(0)
            self.assertEqual((file.read(), result.returncode, result.stderr), (expected, 0, b""))
        result = run_windows(EXE)
        self.assertEqual((result.stdout, result.returncode, result.stderr), (expected, 0, b""))


class Image(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        image = pathlib.Path(EXE).read_bytes()
        cls.imports = set(pe_image.imports(image))
        cls.resources = {
            (kind, name, language): body for kind, name, language, body in pe_image.resources(image)
        }

    def test_it_imports_getcomputernamea_from_kernel32_and_nothing_from_other_dlls(self):
        self.assertIn(("KERNEL32.dll", "GetComputerNameA"), self.imports)
        self.assertEqual(
            sorted({dll for dll, _ in self.imports}),
            sorted(os.environ["EXPECTED_IMPORTS"].split()),
            "MSVC's static C runtime imports from KERNEL32.dll alone; MinGW-w64 links the C "
            "runtime of Windows, msvcrt.dll by default, or the api-ms-win-crt-* DLLs of the UCRT "
            "where the toolchain defaults to it",
        )

    def test_the_loader_protections_that_the_build_asks_for(self):
        self.assertEqual(
            sorted(pe_image.protections(pathlib.Path(EXE).read_bytes())),
            sorted(os.environ["EXPECTED_PROTECTIONS"].split()),
        )

    def test_one_manifest_resource_holding_the_manifest_files_bytes(self):
        manifests = {key: body for key, body in self.resources.items() if key[0] == MANIFEST}
        self.assertEqual(list(manifests), [(MANIFEST, "1", US_ENGLISH)])
        self.assertEqual(
            manifests[(MANIFEST, "1", US_ENGLISH)],
            pathlib.Path(os.environ["MANIFEST_FILE"]).read_bytes(),
        )

    def test_a_version_resource(self):
        self.assertIn((VERSION, "1", US_ENGLISH), self.resources)


if __name__ == "__main__":
    unittest.main(verbosity=2)
