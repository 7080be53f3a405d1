"""What describes a release, written into DIST beside its packages, one module for each:
- the CycloneDX SBOM (sbom.py);
- the build record (build_record.py);
- with COMPUTERNAME_RELEASE_URL (where DIST's files will be downloaded from), the winget
  manifests (winget.py) and the Scoop manifest (scoop.py).
Everything written is a function of its inputs and SOURCE_DATE_EPOCH, so it is reproducible.
The programs they ask (msiinfo, dpkg-query, the compilers, ldd) run as a part of the describe
step, in its log.
"""
import dataclasses
import json
import pathlib

from .build_record import write_build_record
from .sbom import write_sbom
from .scoop import write_scoop
from .winget import write_winget


@dataclasses.dataclass(frozen=True)
class Made:
    """What the release recorded of itself."""
    commit: str | None  # None where it was not made from a Git checkout of its own
    uncommitted_changes: bool
    tools: list  # the programs it ran
    source: str  # the folder it built
    read: list = dataclasses.field(default_factory=list)  # the machine's files the build opened, by its trace


def describe_release(steps, dist, native_build, windows_build, made, settings):
    """The SBOM, the build record and the manifests of the release in DIST, from its builds,
    what it MADE, and its Settings."""
    dist = pathlib.Path(dist)
    native_facts = json.loads(pathlib.Path(native_build, "release-facts.json").read_text())
    windows_facts = json.loads(pathlib.Path(windows_build, "release-facts.json").read_text())
    version = native_facts["version"]
    executables = [
        ("computername-linux-amd64", "computername", pathlib.Path(native_build, "computername"),
         "the Linux executable, in the .deb and the tarball", native_facts["runtimes"]),
        ("computername-windows-x64", "computername.exe", pathlib.Path(windows_build, "computername.exe"),
         "the Windows executable, in the zip and the MSI", windows_facts["runtimes"]),
    ]
    write_sbom(dist, native_facts, made, executables, int(settings.source_date_epoch))

    release_url = (settings.release_url or "").rstrip("/")
    if release_url:
        write_winget(steps, dist, native_facts, dist / f"computername-{version}-win64.msi", release_url,
                     settings.winget_id)
        write_scoop(dist, native_facts, dist / f"computername-{version}-win64.zip", release_url)
    # Last: it names every file before it.
    write_build_record(steps, dist, version, made, [native_build, windows_build], settings)
