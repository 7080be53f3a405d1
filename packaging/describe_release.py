#!/usr/bin/env python3
"""Usage: describe_release.py DIST NATIVE_BUILD WINDOWS_BUILD RECORD

Writes what describes a release into DIST, beside its packages, one module for each, from the
builds and from what tools/release recorded of itself in RECORD (JSON: the commit, whether it
released uncommitted changes, and the programs it ran):
- the CycloneDX SBOM (describe/sbom.py);
- the build record (describe/build_record.py);
- with COMPUTERNAME_RELEASE_URL (where DIST's files will be downloaded from), the winget
  manifests (describe/winget.py) and the Scoop manifest (describe/scoop.py).
Everything written is a function of its inputs and SOURCE_DATE_EPOCH, so it is reproducible.
"""
import json
import os
import pathlib
import sys

from describe.build_record import write_build_record
from describe.sbom import write_sbom
from describe.scoop import write_scoop
from describe.winget import write_winget


def main(dist, native_build, windows_build, record):
    dist = pathlib.Path(dist)
    made = json.loads(pathlib.Path(record).read_text())
    native_facts = json.loads(pathlib.Path(native_build, "release-facts.json").read_text())
    windows_facts = json.loads(pathlib.Path(windows_build, "release-facts.json").read_text())
    version = native_facts["version"]
    executables = [
        ("computername-linux-amd64", "computername", pathlib.Path(native_build, "computername"),
         "the Linux executable, in the .deb and the tarball", native_facts["runtimes"]),
        ("computername-windows-x64", "computername.exe", pathlib.Path(windows_build, "computername.exe"),
         "the Windows executable, in the zip and the MSI", windows_facts["runtimes"]),
    ]
    write_sbom(dist, native_facts, made, executables, int(os.environ["SOURCE_DATE_EPOCH"]))
    write_build_record(dist, version, made, [native_build, windows_build])

    release_url = os.environ.get("COMPUTERNAME_RELEASE_URL", "").rstrip("/")
    if release_url:
        write_winget(dist, native_facts, dist / f"computername-{version}-win64.msi", release_url)
        write_scoop(dist, native_facts, dist / f"computername-{version}-win64.zip", release_url)


if __name__ == "__main__":
    main(*sys.argv[1:])
