"""The release's facts, each stated once, for the release, the rebuild, the check, the describers
and the tests: its settings with their checks, the files a release holds, the compilers' parts
and the runtimes linked in statically.

Adding a setting is one row here and its check (a function of its value and of the other
settings that are set, returning the value, or raising Refused)."""
import dataclasses
import typing

from . import settings as checks


@dataclasses.dataclass(frozen=True)
class Setting:
    name: str
    # CHECK(value, given) with GIVEN every setting that is set, by name; None for the signing
    # files, which are read and checked together, as signing uses them (sign.inputs).
    check: typing.Callable | None
    # Whether it changes the bytes: then the build record carries it, and a rebuild reads it
    # back with the same check.
    recorded: bool = False


SETTINGS = (
    Setting("SOURCE_DATE_EPOCH", checks.epoch, recorded=True),
    Setting("COMPUTERNAME_ALLOW_DIRTY", checks.allow_dirty),
    Setting("COMPUTERNAME_MAINTAINER", checks.maintainer, recorded=True),
    Setting("COMPUTERNAME_RELEASE_URL", checks.release_url, recorded=True),
    Setting("COMPUTERNAME_WINGET_ID", checks.winget_id, recorded=True),
    Setting("COMPUTERNAME_SIGNING_CERT", None),
    Setting("COMPUTERNAME_SIGNING_KEY", None),
    Setting("COMPUTERNAME_SIGNING_PASSWORD_FILE", None),
    Setting("COMPUTERNAME_TIMESTAMP_URL", None),
    Setting("COMPUTERNAME_TIMESTAMP_CA_FILE", None),
)
SETTING_NAMES = tuple(setting.name for setting in SETTINGS)
RECORDED_SETTINGS = tuple(setting.name for setting in SETTINGS if setting.recorded)


def field_name(name):
    """A setting's name in Settings: COMPUTERNAME_WINGET_ID is winget_id."""
    return name.removeprefix("COMPUTERNAME_").lower()


class SettingsValues:
    """What Settings can say of itself, by the table's names."""

    def values(self):
        """NAME -> value of each setting that is set, in the table's order."""
        return {name: value for name in SETTING_NAMES if (value := getattr(self, field_name(name))) is not None}

    def recorded(self):
        return {name: value for name, value in self.values().items() if name in RECORDED_SETTINGS}


# The release's settings, one field a row of SETTINGS (None where unset).
Settings = dataclasses.make_dataclass(
    "Settings", [(field_name(name), str | None, dataclasses.field(default=None)) for name in SETTING_NAMES],
    bases=(SettingsValues,), frozen=True)


def settings_from(values):
    """Settings of NAME -> value, which holds only names of the table."""
    return Settings(**{field_name(name): value for name, value in values.items()})


def check_settings(given):
    """Every setting that is set, checked in the table's order; Refused names the first bad one."""
    values = given.values()
    for setting in SETTINGS:
        if setting.check and setting.name in values:
            setting.check(values[setting.name], values)


# The files a release holds, each by the pattern of its name (VERSION is the release's): the
# packages first, each with the folder of the build that makes it and the name the SBOM gives
# its program.
VERSION = r"(?P<version>[0-9][A-Za-z0-9.+~-]*)"


@dataclasses.dataclass(frozen=True)
class Package:
    ending: str
    pattern: str
    build: str  # "native" or "windows"
    program: str


PACKAGES = (
    Package(".deb", rf"computername_{VERSION}_amd64\.deb", "native", "computername"),
    Package(".tar.gz", rf"computername-{VERSION}-Linux\.tar\.gz", "native", "computername"),
    Package(".zip", rf"computername-{VERSION}-win64\.zip", "windows", "computername.exe"),
    Package(".msi", rf"computername-{VERSION}-win64\.msi", "windows", "computername.exe"),
)
PACKAGE_ENDINGS = tuple(package.ending for package in PACKAGES)
SUMS = "SHA256SUMS"
RELEASE_FILES = (*(package.pattern for package in PACKAGES), rf"computername-{VERSION}\.cdx\.json",
                 rf"computername-{VERSION}\.buildinfo", SUMS, r"winget[/.][^/]+\.yaml",
                 r"scoop[/.]computername\.json")

# The compilers, and the parts that each runs, as it names them.
COMPILERS = ("c++", "x86_64-w64-mingw32-g++-posix")
COMPILER_PARTS = ("cc1plus", "collect2", "lto-wrapper", "ld", "as")


@dataclasses.dataclass(frozen=True)
class StaticRuntime:
    where: str  # "any", "windows" or "linux"
    archive: str
    terms: str = ""  # for those the notices name, as an SPDX expression
    what: str = ""


def static_runtimes(project):
    """The source PROJECT's packaging/static-runtimes.tsv, the table that CMake's packaging reads too."""
    rows = (project / "packaging" / "static-runtimes.tsv").read_text(encoding="utf-8").splitlines()
    return [StaticRuntime(*row.split("\t")) for row in rows if row and not row.startswith("#")]

