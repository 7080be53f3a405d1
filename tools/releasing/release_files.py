"""The names of the files that a release folder holds, from the release's version and settings:
what the build record must name, so that a record downloaded beside a release cannot leave one out
of the rebuild's comparison."""
import re

from .describe.common import manifest_name
from .describe.winget import DEFAULT_WINGET_ID
from .facts import PACKAGES, VERSION


def package_names(version):
    """The four packages, each named by its pattern in facts.PACKAGES: the pattern's escaped
    characters as themselves, and the version in its place."""
    return tuple(version.join(re.sub(r"\\(.)", r"\1", part) for part in package.pattern.split(VERSION))
                 for package in PACKAGES)


def recorded_names(version, release_url=None, winget_id=None):
    """What the build record's Checksums-Sha256 names: the packages, the SBOM and, where the
    release was made with an address to download from, the winget and Scoop manifests."""
    names = [*package_names(version), f"computername-{version}.cdx.json"]
    if release_url:
        identifier = winget_id or DEFAULT_WINGET_ID
        names += [manifest_name("winget", f"{identifier}{ending}")
                  for ending in (".yaml", ".locale.en-US.yaml", ".installer.yaml")]
        names.append(manifest_name("scoop", "computername.json"))
    return sorted(names)
