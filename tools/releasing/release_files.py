"""The names of the files that a release folder holds, from the release's version and settings:
what the build record must name, so that a record downloaded beside a release cannot leave one out
of the rebuild's comparison."""
from .describe.common import manifest_name
from .describe.winget import DEFAULT_WINGET_ID


def package_names(version):
    """The four packages."""
    return (f"computername_{version}_amd64.deb", f"computername-{version}-Linux.tar.gz",
            f"computername-{version}-win64.zip", f"computername-{version}-win64.msi")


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
