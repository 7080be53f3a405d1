#!/usr/bin/env python3
"""computername.exe on a Windows host: what it writes, and what the file holds.

A Windows host runs this against the MSVC build; here it runs under Wine against the MinGW-w64
build, so that the file is proven before a Windows host runs it. tests/helpers/windows_steps.py
tells how the steps are picked (STEPS) and what the exit status says. The name is compared with
%COMPUTERNAME% as a Windows process sees it, byte for byte, so the name must be ASCII.

Environment:
  COMPUTERNAME_EXE  the executable under test
  MANIFEST_FILE     res/computername.manifest
  EXPECTED_IMPORTS  the DLLs it may import from, space-separated
  EXPECTED_PROTECTIONS  the loader protections it asks for, space-separated, as pe_image names them
  README            README.md, whose cmd and PowerShell examples are run as they stand
  RUNNER            what runs a Windows program here (wine); unset on Windows
"""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent / "helpers"))
import doc_examples  # noqa: E402
import pe_image  # noqa: E402
from windows_steps import main, windows_only  # noqa: E402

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


class ReadmeExamples(unittest.TestCase):
    """The README's examples, run as they stand with computername.exe on PATH (and, for cmd,
    which looks there first, in the current folder, as Wine needs)."""

    def run_example(self, file_name, command, text):
        with tempfile.TemporaryDirectory() as folder:
            shutil.copy(EXE, pathlib.Path(folder, "computername.exe"))
            # Batch files are read with CR LF line ends.
            pathlib.Path(folder, file_name).write_bytes(text.replace("\n", "\r\n").encode())
            environment = {**os.environ, "PATH": folder + os.pathsep + os.environ.get("PATH", "")}
            return subprocess.run(RUNNER + command + [file_name], cwd=folder, env=environment,
                                  capture_output=True)

    def test_the_cmd_example_captures_the_name_and_tests_the_status(self):
        (example,) = doc_examples.examples(os.environ["README"], doc_examples.WINDOWS_USE, "bat")
        result = self.run_example("example.cmd", ["cmd", "/d", "/c"], example)
        expected = b"This is " + computername_variable() + b"\r\n"
        self.assertEqual((result.stdout, result.returncode, result.stderr), (expected, 0, b""))

    @windows_only("Wine has no PowerShell")
    def test_the_powershell_examples_capture_the_name_as_utf_8_and_test_the_status(self):
        capture, utf8 = doc_examples.examples(os.environ["README"], doc_examples.WINDOWS_USE, "powershell")
        expected = b"This is " + computername_variable() + b"\r\n"
        for script in (capture, utf8 + capture):
            with self.subTest(script=script):
                result = self.run_example(
                    "example.ps1", ["powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"],
                    script)
                self.assertEqual((result.stdout, result.returncode, result.stderr), (expected, 0, b""))

    @windows_only("Wine has no PowerShell")
    def test_the_utf_8_line_is_what_captures_a_name_outside_ascii_at_a_legacy_console(self):
        # A stand-in that writes a name outside ASCII as UTF-8, run from a console of its own in
        # code page 437 (the runners' consoles are in UTF-8 already, and their names ASCII). The
        # name as PowerShell holds it is printed as UTF-16 code units, which no code page changes.
        capture, utf8 = doc_examples.examples(os.environ["README"], doc_examples.WINDOWS_USE, "powershell")
        name = "\u03a9mega-\u041f\u041a"  # Ωmega-ПК
        units = " ".join(f"{ord(c):04X}" for c in name)
        held = f"\n[Console]::Out.WriteLine((($name.ToCharArray() | % {{ '{{0:X4}}' -f [int]$_ }}) -join ' '))\n"
        with tempfile.TemporaryDirectory() as folder:
            stand_in = pathlib.Path(folder, "computername.cmd")
            stand_in.write_text(f'@"{sys.executable}" -c "import sys; sys.stdout.buffer.write({(name + chr(13) + chr(10)).encode()!r})"\r\n')
            environment = {**os.environ, "PATH": folder + os.pathsep + os.environ.get("PATH", "")}
            for script, right in ((capture, False), (utf8 + capture, True)):
                with self.subTest(utf8_line=right):
                    pathlib.Path(folder, "example.ps1").write_bytes((script + held).replace("\n", "\r\n").encode())
                    result = subprocess.run(
                        ["cmd", "/d", "/c", "chcp 437 >nul && powershell -NoProfile -NonInteractive "
                         "-ExecutionPolicy Bypass -File example.ps1"],
                        cwd=folder, env=environment, capture_output=True,
                        creationflags=subprocess.CREATE_NEW_CONSOLE)
                    self.assertEqual((result.returncode, result.stderr), (0, b""))
                    self.assertEqual(result.stdout.splitlines()[-1].decode() == units, right, result.stdout)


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
    main(Output, Image, ReadmeExamples)
