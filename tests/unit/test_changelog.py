"""The changelog reader: release notes and the Debian changelog, both made from CHANGELOG.md."""
import pathlib
import re
import runpy
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = SOURCE_DIR / "packaging" / "changelog.py"
# A script, not a package: loaded by its path, as the release loads it.
changelog = types.SimpleNamespace(**runpy.run_path(str(SCRIPT)))

MAINTAINER = "Zoë Maintainer <zoe@example.org>"
# Two released versions below an unreleased one, and a link list that belongs to none.
FIXTURE = """\
# Changelog

## [Unreleased]

- Not yet released.

## [1.1.0] - 2027-03-04

### Fixed

- A fix whose line is long enough that Debian's changelog has to wrap it onto a second line,
  as the Markdown does.
- See [the manual](docs/building.md).

## [1.0.0] - 2026-12-20

### Added

- The first version.

[1.1.0]: https://example.org/compare/v1.0.0...v1.1.0
"""


def run(*arguments):
    return subprocess.run([sys.executable, str(SCRIPT), *arguments], capture_output=True,
                          text=True, check=False)


class Sections(unittest.TestCase):
    def test_each_version_has_its_section_alone(self):
        #     version        section's body, or None
        cases = [
            ("Unreleased", "- Not yet released."),
            ("1.0.0", "### Added\n\n- The first version."),
            ("1.1", None),
            ("2.0.0", None),
        ]
        for version, expected in cases:
            with self.subTest(version=version):
                self.assertEqual(changelog.section(FIXTURE, version), expected)

    def test_notes_print_the_section_and_a_missing_version_is_named(self):
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder, "CHANGELOG.md")
            path.write_text(FIXTURE, encoding="utf-8")
            found = run("notes", str(path), "1.0.0")
            self.assertEqual((found.stdout, found.returncode), ("### Added\n\n- The first version.\n", 0))
            missing = run("notes", str(path), "9.9.9")
            self.assertEqual(missing.returncode, 1)
            self.assertEqual(missing.stdout, "")
            self.assertEqual(missing.stderr, f"changelog.py: {path} has no section for version 9.9.9\n")

    def test_the_projects_own_changelog_has_the_projects_version_on_its_release_date(self):
        cmake = (SOURCE_DIR / "CMakeLists.txt").read_text(encoding="utf-8")
        version = re.search(r"^ *VERSION (\S+)$", cmake, re.M).group(1)
        date = re.search(r"COMPUTERNAME_RELEASE_DATE (\S+)\)", cmake).group(1)
        text = (SOURCE_DIR / "CHANGELOG.md").read_text(encoding="utf-8")
        self.assertIsNotNone(changelog.section(text, version))
        self.assertIn(f"## [{version}] - {date}\n", text)
        self.assertIsNotNone(changelog.section(text, "Unreleased"))


class Debian(unittest.TestCase):
    def test_every_version_up_to_the_one_built_newest_first(self):
        self.assertEqual(changelog.debian(FIXTURE, "1.1.0", MAINTAINER), f"""\
computername (1.1.0) unstable; urgency=medium

  * A fix whose line is long enough that Debian's changelog has to wrap it onto
    a second line, as the Markdown does.
  * See the manual.

 -- {MAINTAINER}  Thu, 04 Mar 2027 00:00:00 +0000

computername (1.0.0) unstable; urgency=medium

  * The first version.

 -- {MAINTAINER}  Sun, 20 Dec 2026 00:00:00 +0000
""")

    def test_an_older_version_leaves_out_the_newer_and_takes_the_builds_date(self):
        self.assertEqual(changelog.debian(FIXTURE, "1.0.0", MAINTAINER, "2026-12-21"), f"""\
computername (1.0.0) unstable; urgency=medium

  * The first version.

 -- {MAINTAINER}  Mon, 21 Dec 2026 00:00:00 +0000
""")

    def test_a_build_after_a_version_comes_first_with_the_unreleased_changes_on_the_builds_date(self):
        self.assertEqual(changelog.debian(FIXTURE, "1.1.0", MAINTAINER, "2027-03-09", "1.1.0+git.9.0123456789ab"), f"""\
computername (1.1.0+git.9.0123456789ab) unstable; urgency=medium

  * Not yet released.

 -- {MAINTAINER}  Tue, 09 Mar 2027 00:00:00 +0000

computername (1.1.0) unstable; urgency=medium

  * A fix whose line is long enough that Debian's changelog has to wrap it onto
    a second line, as the Markdown does.
  * See the manual.

 -- {MAINTAINER}  Thu, 04 Mar 2027 00:00:00 +0000

computername (1.0.0) unstable; urgency=medium

  * The first version.

 -- {MAINTAINER}  Sun, 20 Dec 2026 00:00:00 +0000
""")

    def test_the_command_takes_its_options_in_either_order_and_no_other(self):
        with tempfile.TemporaryDirectory() as folder:
            path = pathlib.Path(folder, "CHANGELOG.md")
            path.write_text(FIXTURE, encoding="utf-8")
            made = changelog.debian(FIXTURE, "1.0.0", MAINTAINER, "2027-03-09", "1.0.0+git.3.0123456789ab")
            #     options                                                          output  status
            cases = [(["--date", "2027-03-09", "--snapshot", "1.0.0+git.3.0123456789ab"], made,   0),
                     (["--snapshot", "1.0.0+git.3.0123456789ab", "--date", "2027-03-09"], made,   0),
                     (["--snapshot", "1.0.0+git.3.0123456789ab"],                         "",     1),
                     (["--when", "2027-03-09"],                                           "",     1),
                     (["--date", "2027-03-09", "--date", "2027-03-10"],                   "",     1)]
            for options, output, status in cases:
                with self.subTest(options=options):
                    found = run("debian", str(path), "1.0.0", MAINTAINER, *options)
                    self.assertEqual((found.stdout, found.returncode), (output, status))

    def test_what_cannot_be_an_entry_is_refused_and_named(self):
        #     changelog                                              version   message
        cases = [
            (FIXTURE,                                                "1.2.0",  "the changelog has no section for version 1.2.0"),
            (FIXTURE,                                                "Unreleased", "the changelog has no section for version Unreleased"),
            ("## [1.0.0]\n\n- Undated.\n",                            "1.0.0",  "the section for version 1.0.0 has no date"),
            ("## [1.0.0] - 2026-12-20\n\n### Added\n",                "1.0.0",  "the section for version 1.0.0 lists no changes"),
            ("## [1.0.0] - 2026-12-20\n\nProse.\n",                   "1.0.0",  "a line that is no list item: 'Prose.'"),
        ]
        for text, version, message in cases:
            with self.subTest(version=version, text=text):
                with self.assertRaises(changelog.ChangelogError) as raised:
                    changelog.debian(text, version, MAINTAINER)
                self.assertEqual(str(raised.exception), message)

    @unittest.skipUnless(shutil.which("dpkg-parsechangelog"), "needs dpkg-parsechangelog (dpkg-dev)")
    def test_dpkg_reads_every_entry_of_the_projects_changelog_without_a_warning(self):
        with tempfile.TemporaryDirectory() as folder:
            for text, version, expected in [(FIXTURE, "1.1.0", ["1.1.0", "1.0.0"]),
                                            (FIXTURE, "1.1.0", ["1.1.0+git.9.0123456789ab", "1.1.0", "1.0.0"]),
                                            ((SOURCE_DIR / "CHANGELOG.md").read_text(encoding="utf-8"),
                                             "1.0.0", ["1.0.0"])]:
                with self.subTest(version=version):
                    path = pathlib.Path(folder, "changelog")
                    snapshot = expected[0] if "+" in expected[0] else None
                    path.write_text(changelog.debian(text, version, MAINTAINER, "2027-03-09" if snapshot else None,
                                                     snapshot), encoding="utf-8")
                    parsed = subprocess.run(
                        ["dpkg-parsechangelog", "-l", str(path), "--all", "--format", "rfc822"],
                        capture_output=True, text=True, check=False)
                    self.assertEqual((parsed.stderr, parsed.returncode), ("", 0))
                    self.assertEqual(re.findall(r"^Version: (.*)$", parsed.stdout, re.M), expected)


class ReleaseNotes(unittest.TestCase):
    def test_the_github_release_is_made_with_the_versions_section_as_its_notes(self):
        try:
            import yaml
        except ImportError:
            self.skipTest("needs PyYAML (python3-yaml)")
        workflow = yaml.safe_load((SOURCE_DIR / ".github/workflows/release.yml").read_text(encoding="utf-8"))
        (publish,) = [step["run"] for step in workflow["jobs"]["publish"]["steps"]
                      if step.get("name") == "Publish every file of dist/"]
        text = (SOURCE_DIR / "CHANGELOG.md").read_text(encoding="utf-8")
        version = next(name for name, _, _ in changelog.sections(text) if name != "Unreleased")
        with tempfile.TemporaryDirectory() as folder:
            # A gh that finds no release yet, and writes down what it is asked to make.
            stand_in = pathlib.Path(folder, "gh")
            stand_in.write_text('#!/bin/sh\n[ "$2" = view ] && exit 1\nprintf "%s\\0" "$@" >>"$0.calls"\n')
            stand_in.chmod(0o755)
            pathlib.Path(folder, "assets").mkdir()
            environment = {"PATH": f"{folder}:/usr/bin:/bin", "TAG": f"v{version}", "PRIVATE": "true",
                           "REPOSITORY": "owner/computername", "RUNNER_TEMP": folder}
            subprocess.run(["bash", "-e", "-c", publish], cwd=SOURCE_DIR, env=environment, check=True)
            calls = pathlib.Path(folder, "gh.calls").read_text().split("\0")
            notes = pathlib.Path(calls[calls.index("--notes-file") + 1]).read_text(encoding="utf-8")
        self.assertEqual(calls[:3], ["release", "create", f"v{version}"])
        self.assertTrue(notes.startswith(changelog.section(text, version) + "\n\n"), notes)


if __name__ == "__main__":
    unittest.main()
