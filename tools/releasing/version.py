"""The version a release carries, from CMakeLists.txt and CHANGELOG.md, checked before anything is
built (docs/releasing.md#the-version): CMakeLists.txt's version, the changelog's newest, dated
there as CMakeLists.txt dates it, on or before the release's day; the version alone where the
changelog lists nothing unreleased, else VERSION+git.N.HASH, after it and from that commit."""
import pathlib
import re
import runpy

from .report import Refused
from .settings import utc

# N, the commits in the commit's history, and HASH, the commit's first 12 hexadecimal digits.
SNAPSHOT = r"\+git\.(0|[1-9][0-9]*)\.[0-9a-f]{12}"
# Windows holds each of a version's four numbers in 16 bits, and N is the fourth.
MOST_COMMITS = 65535


def windows_versions(version):
    """VERSION as the MSI carries it, and as its program's file version, as CMakeLists.txt and
    build-msi.cmake make them: X.Y.Z+git.N.HASH is X.Y.Z.N, and X.Y.Z's file version X.Y.Z.0."""
    snapshot = re.fullmatch(r"([0-9]+\.[0-9]+\.[0-9]+)" + SNAPSHOT, version)
    product = f"{snapshot[1]}.{snapshot[2]}" if snapshot else version
    return product, f"{product}.0" if re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", product) else product


def declared(project_dir):
    """CMakeLists.txt's version and release date."""
    text = (project_dir / "CMakeLists.txt").read_text()
    version = re.search(r"^\s*VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)\s*$", text, re.M)
    date = re.search(r"^set\(COMPUTERNAME_RELEASE_DATE\s+(\S+)\)", text, re.M)
    if not version or not date:
        raise Refused("CMakeLists.txt must give project(VERSION X.Y.Z) and set(COMPUTERNAME_RELEASE_DATE YYYY-MM-DD)")
    return version.group(1), date.group(1)


def release_version(project_dir, commit, commits, given, release_time):
    """The version the release carries, and a line that says what it holds. commit and commits:
    the commit's id and the number of commits in its history, or None where the source is no
    checkout of its own; given: COMPUTERNAME_VERSION, or None."""
    project_dir = pathlib.Path(project_dir)
    version, date = declared(project_dir)
    changelog = runpy.run_path(str(project_dir / "packaging" / "changelog.py"))
    path = project_dir / "CHANGELOG.md"
    text = path.read_text(encoding="utf-8") if path.exists() else ""
    sections = changelog["sections"](text)
    released = [(name, day) for name, day, _ in sections if name != "Unreleased"]
    if version not in [name for name, _ in released]:
        raise Refused(f"CHANGELOG.md has no section for version {version}, of which the .deb's"
                      " changelog and the release's notes are made: add one")
    newest, dated = released[0]
    if newest != version:
        raise Refused(f"CHANGELOG.md's newest version is {newest}, not CMakeLists.txt's {version}:"
                      " give CMakeLists.txt the version being released")
    if date != dated:
        raise Refused(f"CMakeLists.txt's COMPUTERNAME_RELEASE_DATE is {date}, CHANGELOG.md dates {version}"
                      f" {dated}: give both the day it is released")
    if date > utc(release_time, "%Y-%m-%d"):
        raise Refused(f"the release date of {version}, {date}, is after the release's time,"
                      f" {utc(release_time)} (SOURCE_DATE_EPOCH, the commit's time unless given):"
                      " date the version the day it is released")
    try:
        unreleased = changelog["items"](changelog["section"](text, "Unreleased") or "")
    except changelog["ChangelogError"] as error:
        raise Refused(f"CHANGELOG.md's Unreleased section: {error}") from None
    if not unreleased:
        if given not in (None, version):
            raise Refused(f"COMPUTERNAME_VERSION={given}, but this is a release of {version}, whose changelog"
                          " lists nothing unreleased: unset it")
        return version, f"version {version}"
    if commit is None:
        if given is None or not re.fullmatch(re.escape(version) + SNAPSHOT, given):
            raise Refused(f"CHANGELOG.md lists changes after {version}, and with no commit to name, this release"
                          f" needs COMPUTERNAME_VERSION={version}+git.N.HASH, N the commits in its history and"
                          " HASH the first 12 digits of the commit it is")
        carried = given
    else:
        carried = f"{version}+git.{commits}.{commit[:12]}"
        if given not in (None, carried):
            raise Refused(f"COMPUTERNAME_VERSION={given}, but this commit's version is {carried}: unset it")
    count = int(carried.split(".")[-2])
    if count > MOST_COMMITS:
        raise Refused(f"{carried}: Windows takes at most {MOST_COMMITS} for the count of commits")
    return carried, (f"version {carried}: CHANGELOG.md lists changes after {version}, so the packages say they"
                     f" come after it (to Windows, {version}.{count})")
