"""What describes a release, written into DIST beside its packages, one module for each:
- the CycloneDX SBOM (sbom.py);
- the build record (build_record.py);
- with COMPUTERNAME_RELEASE_URL (where DIST's files will be downloaded from), the winget
  manifests (winget.py) and the Scoop manifest (scoop.py).
Everything written is a function of its inputs and SOURCE_DATE_EPOCH, so it is reproducible.
"""
import json
import pathlib

from .build_record import write_build_record
from .sbom import write_sbom
from .scoop import write_scoop
from .winget import write_winget


def describe_release(dist, native_build, windows_build, made, settings):
    """made: what the release recorded of itself: "commit" (None where it was not made from a
    Git checkout of its own), "uncommitted_changes", "tools" (the programs it ran) and "source"
    (the folder it built). settings: the release's settings that are set, NAME -> value."""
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
    write_sbom(dist, native_facts, made, executables, int(settings["SOURCE_DATE_EPOCH"]))

    release_url = settings.get("COMPUTERNAME_RELEASE_URL", "").rstrip("/")
    if release_url:
        winget_id = settings.get("COMPUTERNAME_WINGET_ID")
        write_winget(dist, native_facts, dist / f"computername-{version}-win64.msi", release_url, winget_id)
        write_scoop(dist, native_facts, dist / f"computername-{version}-win64.zip", release_url)
    # Last: it names every file before it.
    write_build_record(dist, version, made, [native_build, windows_build], settings)
