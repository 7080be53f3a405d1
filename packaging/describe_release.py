#!/usr/bin/env python3
"""Usage: describe_release.py DIST NATIVE_BUILD WINDOWS_BUILD

Writes what describes a release into DIST, beside its packages:
- computername-VERSION.cdx.json, a CycloneDX SBOM: the project, each shipped executable with its
  SHA-256, and the runtimes linked into each, as the Debian sources they were built from;
- with COMPUTERNAME_RELEASE_URL (where DIST's files will be downloaded from), the winget manifests
  in DIST/winget/ and the Scoop manifest in DIST/scoop/.
Everything written is a function of its inputs and SOURCE_DATE_EPOCH, so it is reproducible.
"""
import datetime
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import urllib.parse
import uuid

PUBLISHER = "The computername developers"
LICENCE = "MIT"
DEFAULT_WINGET_ID = "ComputernameDevelopers.computername"
WINGET_MANIFEST_VERSION = "1.10.0"


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def deb_purl(package, version):
    return f"pkg:deb/debian/{package}@{urllib.parse.quote(version, safe='.-_~')}?arch=source"


def sbom(facts, executables, epoch):
    """executables: (bom-ref, file name, path, description, runtimes) for each shipped program."""
    version = facts["version"]
    components, dependencies, libraries = [], [], {}
    for ref, name, path, description, runtimes in executables:
        components.append(
            {
                "type": "application",
                "bom-ref": ref,
                "name": name,
                "version": version,
                "description": description,
                "hashes": [{"alg": "SHA-256", "content": sha256(path)}],
                "licenses": [{"license": {"id": LICENCE}}],
            }
        )
        refs = []
        for runtime in runtimes:
            purl = deb_purl(runtime["package"], runtime["version"])
            refs.append(purl)
            libraries[purl] = {
                "type": "library",
                "bom-ref": purl,
                "name": runtime["package"],
                "version": runtime["version"],
                "description": "Debian source package, linked in statically",
                "purl": purl,
                "licenses": [{"expression": runtime["licence"]}],
            }
        dependencies.append({"ref": ref, "dependsOn": refs})
    components += [libraries[purl] for purl in sorted(libraries)]
    dependencies.insert(0, {"ref": "computername", "dependsOn": [e[0] for e in executables]})
    dependencies += [{"ref": purl, "dependsOn": []} for purl in sorted(libraries)]
    body = {
        "version": 1,
        "metadata": {
            "timestamp": datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime(
                "%Y-%m-%dT%H:%M:%SZ"
            ),
            "component": {
                "type": "application",
                "bom-ref": "computername",
                "name": "computername",
                "version": version,
                "description": facts["description"],
                "supplier": {"name": PUBLISHER},
                "licenses": [{"license": {"id": LICENCE}}],
            },
        },
        "components": components,
        "dependencies": dependencies,
    }
    # The serial number names these contents, so the same release gets the same one.
    contents = json.dumps(body, sort_keys=True).encode()
    serial = uuid.uuid5(uuid.NAMESPACE_URL, "computername-sbom:" + hashlib.sha256(contents).hexdigest())
    return {"bomFormat": "CycloneDX", "specVersion": "1.6", "serialNumber": f"urn:uuid:{serial}", **body}


def msi_properties(msi):
    table = subprocess.run(
        ["msiinfo", "export", str(msi), "Property"], check=True, capture_output=True, text=True
    ).stdout
    return dict(line.split("\t", 1) for line in table.splitlines()[3:] if "\t" in line)


def homepage(release_url):
    """The project's page: the repository, for a release published on GitHub."""
    match = re.match(r"^(https://github\.com/[^/]+/[^/]+)/releases/", release_url)
    return match.group(1) if match else release_url


def yaml_lines(mapping, indent=0):
    """A mapping as block YAML, every scalar quoted as JSON, which YAML reads the same way."""
    pad, lines = "  " * indent, []
    for key, value in mapping.items():
        if isinstance(value, dict):
            lines += [f"{pad}{key}:", *yaml_lines(value, indent + 1)]
        elif isinstance(value, list):
            lines.append(f"{pad}{key}:")
            for item in value:
                if isinstance(item, dict):
                    entry = yaml_lines(item, indent + 2)
                    entry[0] = f"{pad}  - {entry[0].lstrip()}"
                    lines += entry
                else:
                    lines.append(f"{pad}  - {json.dumps(item)}")
        else:
            lines.append(f"{pad}{key}: {json.dumps(value)}")
    return lines


def yaml_document(schema, fields):
    schema_url = f"https://aka.ms/winget-manifest.{schema}.{WINGET_MANIFEST_VERSION}.schema.json"
    return "\n".join([f"# yaml-language-server: $schema={schema_url}", "", *yaml_lines(fields)]) + "\n"


def winget(dist, facts, msi, release_url):
    identifier = os.environ.get("COMPUTERNAME_WINGET_ID") or DEFAULT_WINGET_ID
    version = facts["version"]
    properties = msi_properties(msi)
    common = {"PackageIdentifier": identifier, "PackageVersion": version}
    documents = {
        f"{identifier}.yaml": (
            "version",
            {**common, "DefaultLocale": "en-US", "ManifestType": "version"},
        ),
        f"{identifier}.locale.en-US.yaml": (
            "defaultLocale",
            {
                **common,
                "PackageLocale": "en-US",
                "Publisher": PUBLISHER,
                "PackageName": "computername",
                "PackageUrl": homepage(release_url),
                "License": LICENCE,
                "ShortDescription": facts["description"],
                "Moniker": "computername",
                "Tags": ["hostname", "computer-name", "netbios", "cli"],
                "ManifestType": "defaultLocale",
            },
        ),
        f"{identifier}.installer.yaml": (
            "installer",
            {
                **common,
                "InstallerType": "msi",
                "Scope": "machine",
                "Commands": ["computername"],
                "ReleaseDate": facts["release_date"],
                "Installers": [
                    {
                        "Architecture": "x64",
                        "InstallerUrl": f"{release_url}/{msi.name}",
                        "InstallerSha256": sha256(msi).upper(),
                        "ProductCode": properties["ProductCode"],
                        "AppsAndFeaturesEntries": [
                            {"UpgradeCode": properties["UpgradeCode"]},
                        ],
                    }
                ],
                "ManifestType": "installer",
            },
        ),
    }
    for name, (schema, fields) in documents.items():
        fields["ManifestVersion"] = WINGET_MANIFEST_VERSION
        write(dist / "winget" / name, yaml_document(schema, fields))


def scoop(dist, facts, zip_file, release_url):
    version = facts["version"]
    page = homepage(release_url)
    versioned_url = f"{release_url}/{zip_file.name}".replace(version, "$version")
    manifest = {
        "version": version,
        "description": facts["description"],
        "homepage": page,
        "license": LICENCE,
        "architecture": {
            "64bit": {"url": f"{release_url}/{zip_file.name}", "hash": sha256(zip_file)}
        },
        "bin": "bin/computername.exe",
        # A bucket follows new releases through the repository's latest release.
        "checkver": {"github": page} if page != release_url else {"url": release_url, "regex": r"computername-([\d.]+)-win64\.zip"},
        "autoupdate": {
            "architecture": {
                "64bit": {
                    "url": versioned_url,
                    "hash": {"url": "$baseurl/SHA256SUMS"},
                }
            }
        },
    }
    write(dist / "scoop" / "computername.json", json.dumps(manifest, indent=4) + "\n")


def main(dist, native_build, windows_build):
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
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    bom = sbom(native_facts, executables, epoch)
    write(dist / f"computername-{version}.cdx.json", json.dumps(bom, indent=2) + "\n")

    release_url = os.environ.get("COMPUTERNAME_RELEASE_URL", "").rstrip("/")
    if release_url:
        winget(dist, native_facts, dist / f"computername-{version}-win64.msi", release_url)
        scoop(dist, native_facts, dist / f"computername-{version}-win64.zip", release_url)


if __name__ == "__main__":
    main(*sys.argv[1:])
