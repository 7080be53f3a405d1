"""The version a release carries, from CMakeLists.txt and CHANGELOG.md, and the release date's
checks: a table of projects, each with the version and line the release goes on with, or the
message it is refused with."""
import pathlib
import re
import shutil
import tempfile
import unittest

from releasing import version
from releasing.report import Refused

PACKAGING = pathlib.Path(__file__).resolve().parents[2] / "packaging"
COMMIT = "0123456789abcdef0123456789abcdef01234567"
# 2026-12-21T12:00:00Z, the day after the fixtures' release date.
RELEASE_TIME = 1797854400
RELEASED = "## [1.0.0] - 2026-12-20\n\n### Added\n\n- It.\n"
UNRELEASED = "## [Unreleased]\n\n### Fixed\n\n- A fix.\n\n"


class ReleaseVersion(unittest.TestCase):
    def test_each_project(self):
        after = ("version 1.0.0+git.57.0123456789ab: CHANGELOG.md lists changes after 1.0.0, so the packages say"
                 " they come after it (to Windows, 1.0.0.57)")
        #       CMakeLists.txt      changelog                                 commit  given  time  the version and its line, or the refusal
        rows = [
            (("1.0.0", "2026-12-20"), "## [Unreleased]\n\n" + RELEASED,           COMMIT, None, None, ("1.0.0", "version 1.0.0")),
            (("1.0.0", "2026-12-20"), RELEASED,                                  COMMIT, None, None, ("1.0.0", "version 1.0.0")),
            (("1.0.0", "2026-12-20"), UNRELEASED + RELEASED,                     COMMIT, None, None, ("1.0.0+git.57.0123456789ab", after)),
            (("1.0.0", "2026-12-20"), UNRELEASED + RELEASED,                     COMMIT, "1.0.0+git.57.0123456789ab", None,
             ("1.0.0+git.57.0123456789ab", after)),
            # No commit (an unpacked source archive): the version is given, as the record has it.
            (("1.0.0", "2026-12-20"), UNRELEASED + RELEASED,                     None, "1.0.0+git.57.0123456789ab", None,
             ("1.0.0+git.57.0123456789ab", after)),
            (("1.0.0", "2026-12-20"), UNRELEASED + RELEASED,                     None, None, None,
             "CHANGELOG.md lists changes after 1.0.0, and with no commit to name, this release needs COMPUTERNAME_VERSION=1.0.0+git.N.HASH"),
            (("1.0.0", "2026-12-20"), UNRELEASED + RELEASED,                     None, "1.0.0+git.57.0123", None,
             "CHANGELOG.md lists changes after 1.0.0, and with no commit to name"),
            (("1.0.0", "2026-12-20"), UNRELEASED + RELEASED,                     None, "1.0.0", None,
             "CHANGELOG.md lists changes after 1.0.0, and with no commit to name"),
            (("1.0.0", "2026-12-20"), UNRELEASED + RELEASED,                     COMMIT, "1.0.0", None,
             "COMPUTERNAME_VERSION=1.0.0, but this commit's version is 1.0.0+git.57.0123456789ab: unset it"),
            (("1.0.0", "2026-12-20"), RELEASED,                                  COMMIT, "1.0.0+git.57.0123456789ab", None,
             "COMPUTERNAME_VERSION=1.0.0+git.57.0123456789ab, but this is a release of 1.0.0, whose changelog lists nothing unreleased: unset it"),
            (("1.1.0", "2026-12-20"), RELEASED,                                  COMMIT, None, None,
             "CHANGELOG.md has no section for version 1.1.0"),
            (("1.0.0", "2026-12-20"), "# Changelog\n",                           COMMIT, None, None,
             "CHANGELOG.md has no section for version 1.0.0"),
            (("1.0.0", "2026-12-20"), "## [1.1.0] - 2026-12-21\n\n- Later.\n\n" + RELEASED, COMMIT, None, None,
             "CHANGELOG.md's newest version is 1.1.0, not CMakeLists.txt's 1.0.0"),
            # The release date: the changelog's, and not after the release's time.
            (("1.0.0", "2026-11-02"), RELEASED,                                  COMMIT, None, None,
             "CMakeLists.txt's COMPUTERNAME_RELEASE_DATE is 2026-11-02, CHANGELOG.md dates 1.0.0 2026-12-20: give both the day it is released"),
            (("1.0.0", "2027-03-01"), RELEASED.replace("2026-12-20", "2027-03-01"), COMMIT, None, None,
             "the release date of 1.0.0, 2027-03-01, is after the release's time, 2026-12-21T12:00:00Z"),
            (("1.0.0", "2026-12-21"), RELEASED.replace("2026-12-20", "2026-12-21"), COMMIT, None, None, ("1.0.0", "version 1.0.0")),
            (("1.0.0", "2026-12-21"), RELEASED.replace("2026-12-20", "2026-12-21"), COMMIT, None, RELEASE_TIME - 12 * 3600 - 1,
             "the release date of 1.0.0, 2026-12-21, is after the release's time, 2026-12-20T23:59:59Z"),
            (("1.0.0", "2026-12-20"), "## [Unreleased]\n\nNot a list.\n\n" + RELEASED, COMMIT, None, None,
             "CHANGELOG.md's Unreleased section: a line that is no list item: 'Not a list.'"),
        ]
        for (declared, dated), changelog, commit, given, time, expected in rows:
            with self.subTest(declared=declared, changelog=changelog, commit=commit, given=given, time=time):
                with tempfile.TemporaryDirectory() as project:
                    project = pathlib.Path(project)
                    (project / "packaging").mkdir()
                    shutil.copy(PACKAGING / "changelog.py", project / "packaging")
                    (project / "CMakeLists.txt").write_text(
                        f"project(computername\n    VERSION {declared}\n)\nset(COMPUTERNAME_RELEASE_DATE {dated})\n")
                    (project / "CHANGELOG.md").write_text("# Changelog\n\n" + changelog)
                    arguments = (project, commit, 57 if commit else None, given, time or RELEASE_TIME)
                    if isinstance(expected, tuple):
                        self.assertEqual(version.release_version(*arguments), expected)
                    else:
                        with self.assertRaisesRegex(Refused, "^" + re.escape(expected)):
                            version.release_version(*arguments)

    def test_windows_takes_at_most_65535_commits(self):
        with tempfile.TemporaryDirectory() as project:
            project = pathlib.Path(project)
            (project / "packaging").mkdir()
            shutil.copy(PACKAGING / "changelog.py", project / "packaging")
            (project / "CMakeLists.txt").write_text("    VERSION 1.0.0\nset(COMPUTERNAME_RELEASE_DATE 2026-12-20)\n")
            (project / "CHANGELOG.md").write_text(UNRELEASED + RELEASED)
            self.assertEqual(version.release_version(project, COMMIT, 65535, None, RELEASE_TIME)[0],
                             "1.0.0+git.65535.0123456789ab")
            with self.assertRaisesRegex(Refused, "^1.0.0\\+git.65536.0123456789ab: Windows takes at most 65535"):
                version.release_version(project, COMMIT, 65536, None, RELEASE_TIME)


if __name__ == "__main__":
    unittest.main()
