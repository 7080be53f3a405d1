#!/usr/bin/env python3
"""The MSI on a Windows host: installed quietly, upgraded, refused as a downgrade, and removed.

The steps run in order, each on what the one before left. On a Windows host they run against the
machine itself (as an administrator); here they run under Wine in a prefix of their own, as on a
new machine. What only Windows shows is skipped under Wine, with the reason; tests/helpers/
windows_steps.py tells how the steps are picked (STEPS) and what the exit status says.

Environment:
  MSI, NEWER_MSI     the MSI, and the next release's (tests/helpers/newer-msi)
  PROJECT_VERSION, NEWER_VERSION   their versions
  LOG_DIR            where msiexec's logs are kept (by default a folder of its own)
  RUNNER             what runs a Windows program here; unset on Windows
  WINE, WINESERVER   under Wine, for the suite's Wine set-up in tests/wine
"""
import ctypes
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent / "helpers"))
from windows_steps import UNDER_WINE, main, windows_only  # noqa: E402

RUNNER = [os.environ["RUNNER"]] if os.environ.get("RUNNER") else []
MSI, NEWER_MSI = os.environ["MSI"], os.environ["NEWER_MSI"]
VERSION, NEWER_VERSION = os.environ["PROJECT_VERSION"], os.environ["NEWER_VERSION"]
LOG_DIR = pathlib.Path(os.environ.get("LOG_DIR") or tempfile.mkdtemp(prefix="msi-logs-"))
LOG_DIR.mkdir(parents=True, exist_ok=True)
ENVIRONMENT_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
ENVIRONMENT = dict(os.environ)
WINE_SETUP = pathlib.Path(__file__).parent / "wine"


def wine_path(option, path):
    """PATH as winepath OPTION gives it (-w: as Windows takes it, -u: as this process reaches
    it); on Windows, PATH itself."""
    if not UNDER_WINE:
        return str(path)
    return subprocess.run(
        RUNNER + ["winepath", option, str(path)], env=ENVIRONMENT, capture_output=True, text=True, check=True
    ).stdout.strip()


def run(*command):
    result = subprocess.run(RUNNER + list(command), env=ENVIRONMENT, capture_output=True)
    return result.returncode, result.stdout.decode("utf-8", "replace").replace("\r", "")


def reg_query(key):
    """What `reg query` says of KEY: on Windows from the 64-bit view, where the x64 MSI writes."""
    return run("reg", "query", key, *([] if UNDER_WINE else ["/reg:64"]))


def msiexec(action, msi, log_name):
    log = LOG_DIR / log_name
    status, _ = run("msiexec", action, wine_path("-w", msi), "/qn", "/l*v", wine_path("-w", log))
    return status, log


def registry_values(key):
    """The values of KEY (its own, not its subkeys'), by name, from the 64-bit view."""
    status, output = reg_query(key)
    if status != 0:
        return None
    values = {}
    for line in output.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


def machine_path():
    values = registry_values(ENVIRONMENT_KEY) or {}
    return values.get("Path", values.get("PATH", ""))


def msi_facts(msi):
    """(product code, package code, the exe's File version) of MSI, as Windows Installer reads
    them: through msi.dll on Windows, through msitools' reading of the same tables here."""
    if UNDER_WINE:
        def export(table):
            result = subprocess.run(["msiinfo", "export", msi, table], capture_output=True, text=True, check=True)
            return [line.split("\t") for line in result.stdout.replace("\r", "").splitlines()[3:]]

        suminfo = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True, check=True).stdout
        package_code = next(line.split(": ", 1)[1] for line in suminfo.splitlines() if line.startswith("Revision number"))
        product_code = next(row[1] for row in export("Property") if row[0] == "ProductCode")
        file_version = next(row[4] for row in export("File") if row[0] == "computername.exe")
        return product_code, package_code, file_version
    msi_dll = ctypes.windll.msi
    database, view, record, summary = (ctypes.c_ulong() for _ in range(4))  # MSIHANDLEs

    def checked(status):
        if status != 0:
            raise OSError(f"msi.dll: error {status} reading {msi}")

    def text(getter, *arguments):
        size = ctypes.c_uint(1024)
        buffer = ctypes.create_unicode_buffer(size.value)
        checked(getter(*arguments, buffer, ctypes.byref(size)))
        return buffer.value

    def query(sql):
        checked(msi_dll.MsiDatabaseOpenViewW(database, sql, ctypes.byref(view)))
        checked(msi_dll.MsiViewExecute(view, None))
        checked(msi_dll.MsiViewFetch(view, ctypes.byref(record)))
        value = text(msi_dll.MsiRecordGetStringW, record, 1)
        for handle in (record, view):
            msi_dll.MsiCloseHandle(handle)
        return value

    checked(msi_dll.MsiOpenDatabaseW(msi, ctypes.c_wchar_p(None), ctypes.byref(database)))  # read-only
    try:
        product_code = query("SELECT `Value` FROM `Property` WHERE `Property` = 'ProductCode'")
        file_version = query("SELECT `Version` FROM `File` WHERE `File` = 'computername.exe'")
        checked(msi_dll.MsiGetSummaryInformationW(database, None, 0, ctypes.byref(summary)))
        kind, number, when = ctypes.c_uint(), ctypes.c_int(), ctypes.c_ulonglong()
        package_code = text(msi_dll.MsiSummaryInfoGetPropertyW, summary, 9,  # PID_REVNUMBER
                            ctypes.byref(kind), ctypes.byref(number), ctypes.byref(when))
        msi_dll.MsiCloseHandle(summary)
    finally:
        msi_dll.MsiCloseHandle(database)
    return product_code, package_code, file_version


def our_entries():
    """The installed-programs entries that name computername, by their key."""
    _, output = reg_query(UNINSTALL_KEY)
    entries = {}
    for key in (line.strip() for line in output.splitlines() if line.startswith("HKEY")):
        values = registry_values(key) or {}
        if values.get("DisplayName") == "computername":
            entries[key] = values
    return entries


def expanded(text):
    _, output = run("cmd", "/d", "/c", f"echo {text}")
    return output.rstrip("\n")


def new_prompt_environment():
    """On Windows a program gets its environment from its parent; a new prompt gets the PATH
    that the registry holds. Under Wine every new program reads the registry."""
    if UNDER_WINE:
        return None
    # Only what is there is expanded: cmd's "echo" of nothing says "ECHO is on."
    parts = [machine_path(), (registry_values(r"HKCU\Environment") or {}).get("Path", "")]
    return {**ENVIRONMENT, "PATH": ";".join(expanded(part) for part in parts if part)}


class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if UNDER_WINE:
            cls.prefix = tempfile.TemporaryDirectory(prefix="wine-install-")
            ENVIRONMENT["WINEPREFIX"] = cls.prefix.name
            # Set up as the suite's own prefix is, with one server and one desktop for the whole
            # test, as on a running Windows.
            subprocess.run([WINE_SETUP / "start-server"], env=ENVIRONMENT, stdin=subprocess.DEVNULL, check=True)
        cls.install_dir = expanded("%ProgramFiles%") + "\\computername"
        cls.path_before = machine_path()

    @classmethod
    def tearDownClass(cls):
        if UNDER_WINE:
            subprocess.run([WINE_SETUP / "stop-server"], env=ENVIRONMENT, stdin=subprocess.DEVNULL)
            cls.prefix.cleanup()

    def installed_files(self):
        folder = wine_path("-u", self.install_dir)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else None

    def path_elements(self):
        return [element.rstrip("\\").lower() for element in machine_path().split(";")]

    def assert_installed(self, version):
        entries = our_entries()
        self.assertEqual(len(entries), 1, entries)
        entry = next(iter(entries.values()))
        self.assertEqual(
            (entry.get("DisplayVersion"), entry.get("Publisher")),
            (version, "The computername developers"),
        )
        self.assertEqual(entry.get("InstallLocation", "").rstrip("\\"), self.install_dir)
        # With NoModify, the installed-programs list offers no "Change".
        self.assertEqual(entry.get("NoModify"), "0x1")
        self.assertEqual(self.installed_files(), ["LICENSE.txt", "THIRD-PARTY-NOTICES.txt", "computername.exe"])
        self.assertEqual(self.path_elements().count(self.install_dir.lower()), 1, machine_path())

    def test_1_the_newer_package_is_another_release(self):
        # Windows Installer takes a package whose code is installed for the installed one, and
        # upgrades only to another product code.
        (product, package, file_version), newer = msi_facts(MSI), msi_facts(NEWER_MSI)
        self.assertNotEqual(newer[0], product, "the product code must change with the version")
        self.assertNotEqual(newer[1], package, "every package needs a package code of its own")
        # Four numbers, as the version resource has them: X.Y.Z.N for a build after X.Y.Z.
        four = [version if version.count(".") == 3 else f"{version}.0" for version in (VERSION, NEWER_VERSION)]
        self.assertEqual([file_version, newer[2]], four)

    def test_2_installs_quietly_into_program_files_and_onto_path(self):
        status, log = msiexec("/i", MSI, "install.log")
        self.assertEqual(status, 0, f"msiexec's log: {log}")
        self.assert_installed(VERSION)

    def test_3_runs_by_name_from_a_new_prompt(self):
        _, name = run("cmd", "/d", "/c", "echo %COMPUTERNAME%")
        result = subprocess.run(
            RUNNER + ["cmd", "/d", "/c", "computername"], env=new_prompt_environment() or ENVIRONMENT,
            capture_output=True,
        )
        self.assertEqual((result.stdout, result.returncode, result.stderr),
                         (name.rstrip("\n").encode() + b"\r\n", 0, b""))

    def test_4_a_newer_version_replaces_it(self):
        status, log = msiexec("/i", NEWER_MSI, "upgrade.log")
        self.assertEqual(status, 0, f"msiexec's log: {log}")
        self.assert_installed(NEWER_VERSION)

    def test_5_the_older_version_refuses_to_go_back(self):
        status, _ = msiexec("/i", MSI, "downgrade.log")
        self.assertNotEqual(status, 0)
        self.assert_installed(NEWER_VERSION)

    def test_6_removing_it_takes_the_folder_and_the_path_entry_away(self):
        status, log = msiexec("/x", NEWER_MSI, "uninstall.log")
        self.assertEqual(status, 0, f"msiexec's log: {log}")
        self.assertEqual(our_entries(), {})
        self.assertIsNone(self.installed_files())
        self.assertNotIn(self.install_dir.lower(), self.path_elements())

    @windows_only("Wine removes the PATH entry whatever the Environment row says, and leaves its "
                  "separator behind; only Windows follows the row's '-'")
    def test_7_removing_it_leaves_path_as_it_was(self):
        self.assertEqual(machine_path(), self.path_before)


if __name__ == "__main__":
    main(Install)
