"""What the release takes of strace's trace of the build and of dpkg's records of the files it
checks, as tables: each row what the tool writes and what the release takes of it. No program
runs."""
import os
import pathlib
import tempfile
import unittest

from releasing import opened


def hexed(text):
    """TEXT as strace -xx writes a string: every byte \\xNN."""
    return "".join(f"\\x{byte:02x}" for byte in os.fsencode(text))


class Table(unittest.TestCase):
    def assert_rows(self, read, rows):
        for given, expected in rows:
            with self.subTest(given=given):
                self.assertEqual(read(given), expected)


QUOTED = '/a>b"c'


class StraceLines(Table):
    def test_table(self):
        cwd = f"AT_FDCWD<{hexed('/work/build')}>"
        self.assert_rows(lambda lines: opened.opened_in(lines.splitlines()), [
            ("", []),
            # A file opened, by the path the kernel gives its descriptor, not the one asked for.
            (f'openat({cwd}, "{hexed("/lib/x86_64-linux-gnu/libc.so.6")}", O_RDONLY|O_CLOEXEC) = '
             f'3<{hexed("/usr/lib/x86_64-linux-gnu/libc.so.6")}>', ["/usr/lib/x86_64-linux-gnu/libc.so.6"]),
            # A relative path opened: the descriptor's path is absolute.
            (f'openat({cwd}, "{hexed("../a.h")}", O_RDONLY|O_NOCTTY) = 4<{hexed("/work/a.h")}>', ["/work/a.h"]),
            (f'open("{hexed("/etc/passwd")}", O_RDONLY) = 5<{hexed("/etc/passwd")}>', ["/etc/passwd"]),
            (f'openat2({cwd}, "{hexed("/x")}", {{flags=O_RDONLY, resolve=0}}, 24) = 3<{hexed("/x")}>', ["/x"]),
            # Written too: what is opened to write is the build's, or the machine's changed.
            (f'openat({cwd}, "{hexed("/tmp/o")}", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 3<{hexed("/tmp/o")}>', ["/tmp/o"]),
            # A folder, or a path opened only to be named, is not read.
            (f'openat({cwd}, "{hexed("/usr/include")}", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY) = '
             f'3<{hexed("/usr/include")}>', []),
            (f'openat({cwd}, "{hexed("/usr/bin/x")}", O_RDONLY|O_PATH) = 3<{hexed("/usr/bin/x")}>', []),
            # Any byte of a path, the quote and the angle brackets among them.
            (f'openat({cwd}, "{hexed("/a>b")}", O_RDONLY) = 3<{hexed(QUOTED)}>', [QUOTED]),
            (f'openat({cwd}, "{hexed("/é")}", O_RDONLY) = 3<{hexed("/é")}>', ["/é"]),
            # A program run.
            (f'execve("{hexed("/usr/bin/cc1plus")}", ["{hexed("cc1plus")}"...], 0x7ffd /* 5 vars */) = 0',
             ["/usr/bin/cc1plus"]),
            # One run by a relative path, from the working folder its next call names.
            (f'execve("{hexed("./bin/true")}", ["{hexed("x")}"], 0x5 /* 1 var */) = 0\n'
             f'openat(AT_FDCWD<{hexed("/usr")}>, "{hexed("/etc/ld.so.cache")}", O_RDONLY|O_CLOEXEC) = '
             f'3<{hexed("/etc/ld.so.cache")}>', ["/usr/./bin/true", "/etc/ld.so.cache"]),
            # ... and left relative where no call names it, which no package holds.
            (f'execve("{hexed("static")}", ["{hexed("static")}"], 0x5 /* 1 var */) = 0', ["static"]),
            # Lines that name no file: a call of another kind, an unfinished line, a note.
            (f'read(3<{hexed("/etc/passwd")}>, "", 4096) = 0', []),
            (f'openat({cwd}, "{hexed("/x")}", O_RDONLY <unfinished ...>', []),
            ("+++ exited with 0 +++", []),
        ])


class MachineFiles(Table):
    def test_table(self):
        with tempfile.TemporaryDirectory() as own:
            os.mkdir(os.path.join(own, "sub"))
            self.assert_rows(lambda paths: opened.machine_files(paths, [own]), [
                (["/usr/include/stdio.h", "/usr/include/stdio.h", "/etc/hostname"],
                 ["/etc/hostname", "/usr/include/stdio.h"]),
                # The release's own folders, the kernel's, and the files only the machine writes.
                ([f"{own}/sub/a.o", own, "/proc/self/maps", "/dev/null", "/sys/x", "/etc/ld.so.cache",
                  "/var/lib/dpkg/status", "/etc/passwd"], []),
                # What signing's request to a time-stamping server reads of the machine's.
                (["/etc/hosts", "/etc/resolv.conf", "/run/systemd/resolve/stub-resolv.conf",
                  "/etc/ssl/certs/ca-certificates.crt"], []),
                # Beside a folder of its own, by its name, is not inside it.
                ([f"{own}x/a.o", "/procx"], sorted([f"{own}x/a.o", "/procx"])),
                # A folder, and a path by its real path.
                (["/usr/include", "/usr/lib/../include/stdio.h"], ["/usr/include/stdio.h"]),
            ])

    def test_every_machine_file_has_its_reason(self):
        for pattern, reason in opened.MACHINE_FILES.items():
            with self.subTest(pattern=pattern):
                self.assertTrue(pattern.startswith("/") and reason)


class RecordedSteps:
    """Steps that write down what they are asked to run, and run nothing."""

    env = {"PATH": "/usr/bin"}

    def __init__(self):
        self.ran = []

    def run(self, step, command, *, env=None, timeout=None):
        self.ran.append((step, command, env, timeout))


class TracedRuns(unittest.TestCase):
    def test_table(self):
        with tempfile.TemporaryDirectory() as folder:
            traces, temporary = pathlib.Path(folder, "trace"), pathlib.Path(folder, "tmp")
            tmpdir = {"TMPDIR": str(temporary)}
            #     environment given      time bound  what the traced program gets
            rows = [(None,                 None,       {"PATH": "/usr/bin", **tmpdir}),
                    ({"https_proxy": "p"}, 60,         {"https_proxy": "p", **tmpdir})]
            for env, timeout, expected in rows:
                with self.subTest(env=env, timeout=timeout):
                    steps = RecordedSteps()
                    opened.Traced(steps, traces, temporary).run("sign", ["osslsigncode", "sign"], env=env,
                                                                 timeout=timeout)
                    self.assertEqual(steps.ran, [("sign", [*opened.TRACER, "-o", str(traces / "sign-1"), "--",
                                                           "osslsigncode", "sign"], expected, timeout)])


class ProcStatus(Table):
    def test_table(self):
        self.assert_rows(opened.tracer_of, [
            ("Name:\tpython3\nTracerPid:\t0\n", 0),
            ("Name:\tpython3\nTracerPid:\t4242\nUid:\t0\n", 4242),
            ("", 0),
        ])


class PackageChecksums(Table):
    def test_md5sums(self):
        self.assert_rows(opened.checksums, [
            ("", {}),
            ("0123abcd  usr/bin/cmake\n", {"/usr/bin/cmake": "0123abcd"}),
            # A name with two spaces in it.
            ("ab  usr/share/a  b\n", {"/usr/share/a  b": "ab"}),
        ])

    def test_conffiles(self):
        self.assert_rows(opened.conffile_sums, [
            ("", {}),
            (" /etc/locale.alias 3c3a6ac9ca9bc7de6fd3b5b5abafe8a3\n",
             {"/etc/locale.alias": "3c3a6ac9ca9bc7de6fd3b5b5abafe8a3"}),
            (" /etc/old 0123 obsolete\n", {"/etc/old": "0123"}),
            # A package's line of its own, or none.
            ("\n\n", {}),
        ])


if __name__ == "__main__":
    unittest.main()
