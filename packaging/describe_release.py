#!/usr/bin/env python3
"""Usage: describe_release.py DIST NATIVE_BUILD WINDOWS_BUILD

Writes what describes a release into DIST, beside its packages:
- computername-VERSION.cdx.json, a CycloneDX SBOM: the project, each shipped executable with its
  SHA-256, and the runtimes linked into each, as the Debian sources they were built from;
- computername-VERSION.buildinfo, in the manner of Debian's .buildinfo: the Debian release, the
  exact versions of the packages whose programs and libraries made the release, and the
  environment it was made in, all that a rebuild needs to give the same bytes;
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
import shlex
import shutil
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


def write(dist, name, text):
    """Writes DIST/NAME. The names come from checked inputs; this makes sure none leads out."""
    path = dist / name
    if not path.resolve().is_relative_to(dist.resolve()):
        raise SystemExit(f"{name} would be written outside {dist}")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def deb_purl(package, version):
    return f"pkg:deb/debian/{package}@{urllib.parse.quote(version, safe='.-_~')}?arch=source"


def sbom(facts, executables, epoch):
    """executables: (bom-ref, file name, path, description, runtimes) for each shipped program."""
    version = facts["version"]
    components, dependencies, libraries, built_from = [], [], {}, {}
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
            # The source that carried the code, and the sources it was built from (its
            # Built-Using), which is where advisories file it.
            carrier = deb_purl(runtime["package"], runtime["version"])
            origins = [dict(origin, licence=runtime["licence"]) for origin in runtime["built_from"]]
            for source, what in [(runtime, "Debian source package, linked in statically")] + [
                (origin, f"Debian source package that {runtime['package']} was built from, linked in statically")
                for origin in origins
            ]:
                purl = deb_purl(source["package"], source["version"])
                refs.append(purl)
                libraries.setdefault(purl, {
                    "type": "library",
                    "bom-ref": purl,
                    "name": source["package"],
                    "version": source["version"],
                    "description": what,
                    "purl": purl,
                    "licenses": [{"expression": source["licence"]}],
                })
            built_from[carrier] = [deb_purl(o["package"], o["version"]) for o in origins]
        dependencies.append({"ref": ref, "dependsOn": refs})
    components += [libraries[purl] for purl in sorted(libraries)]
    dependencies.insert(0, {"ref": "computername", "dependsOn": [e[0] for e in executables]})
    dependencies += [{"ref": purl, "dependsOn": built_from.get(purl, [])} for purl in sorted(libraries)]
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


# The programs that build and package a release, besides the compilers that the builds name.
RELEASE_TOOLS = ["cmake", "cpack", "ninja", "dpkg-deb", "gzip", "xz", "wixl", "msibuild", "msiinfo",
                 "msiextract", "faketime", "osslsigncode", "openssl", "git"]
# Packages whose files no program names: the Debian release itself, and what faketime preloads.
RELEASE_PACKAGES = ["base-files", "libfaketime"]
# Variables that, where set, change the bytes of a release.
RELEASE_ENVIRONMENT = ["SOURCE_DATE_EPOCH", "COMPUTERNAME_MAINTAINER", "COMPUTERNAME_RELEASE_URL",
                       "COMPUTERNAME_WINGET_ID"]


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def cache_value(build, name):
    match = re.search(rf"^{name}:[A-Z]+=(.*)$", pathlib.Path(build, "CMakeCache.txt").read_text(), re.M)
    return match.group(1) if match else None


def build_files(builds):
    """The programs and libraries that made the release: each build's compiler with the parts it
    runs and the runtimes it links in, its binutils, the release's tools, and the shared
    libraries that each of them loads."""
    programs = {shutil.which(tool) for tool in RELEASE_TOOLS} - {None} | {sys.executable}
    archives = set()
    for build in builds:
        compiler = cache_value(build, "CMAKE_CXX_COMPILER")
        programs |= {cache_value(build, name) for name in ("CMAKE_CXX_COMPILER", "CMAKE_AR", "CMAKE_STRIP",
                                                          "CMAKE_RC_COMPILER")} - {None}
        for part in ("cc1plus", "collect2", "lto-wrapper", "ld", "as"):
            found = output(compiler, f"-print-prog-name={part}").strip()
            programs.add(found if os.path.isabs(found) else shutil.which(found))
        for archive in ("libstdc++.a", "libgcc.a", "libc.a", "libmingwex.a", "libmsvcrt.a", "libkernel32.a"):
            found = output(compiler, f"-print-file-name={archive}").strip()
            if os.path.isabs(found):
                archives.add(found)
    programs = {os.path.realpath(program) for program in programs - {None}}
    libraries = set()
    for program in programs:
        ldd = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
        libraries |= set(re.findall(r"(/\S+) \(0x", ldd))
    return {os.path.realpath(path) for path in programs | archives | libraries}


def owning_packages(paths):
    """The installed packages (with their architectures) that hold the paths, by dpkg's database,
    which may name a merged /usr path by its old place."""
    candidates = {path: (path, re.sub(r"^/usr(/(s?bin|lib[^/]*)/)", r"\1", path)) for path in paths}
    found = subprocess.run(["dpkg-query", "--search", *sorted({c for both in candidates.values() for c in both})],
                           capture_output=True, text=True).stdout
    owners = {}
    for line in found.splitlines():
        packages, path = line.split(": ", 1)
        if not packages.startswith(("diversion by", "local diversion")):
            owners[path] = packages.split(", ")
    packages = set()
    for path, both in sorted(candidates.items()):
        held = [owner for candidate in both for owner in owners.get(candidate, [])]
        if not held:
            raise SystemExit(f"no Debian package holds {path}: a rebuild could not install what made it")
        packages |= set(held)
    return packages


def build_record(dist, version, builds):
    packages = owning_packages(build_files(builds)) | set(RELEASE_PACKAGES)
    versions = output("dpkg-query", "--show", "--showformat=${binary:Package} ${Version}\n", *sorted(packages))
    depends = sorted({tuple(line.split(" ", 1)) for line in versions.splitlines()})
    environment = [f"{name}={shlex.quote(os.environ[name])}" for name in RELEASE_ENVIRONMENT if os.environ.get(name)]
    fields = [
        "Format: 1.0",
        "Source: computername",
        f"Version: {version}",
        "Build-Origin: Debian",
        f"Build-Architecture: {output('dpkg', '--print-architecture').strip()}",
        f"X-Debian-Release: {pathlib.Path('/etc/debian_version').read_text().strip()}",
        "Installed-Build-Depends:",
        ",\n".join(f" {package} (= {installed})" for package, installed in depends),
        "Environment:",
        *(f" {line}" for line in environment),
    ]
    write(dist, f"computername-{version}.buildinfo", "\n".join(fields) + "\n")


def msi_properties(msi):
    table = output("msiinfo", "export", str(msi), "Property")
    return dict(line.split("\t", 1) for line in table.splitlines()[3:] if "\t" in line)


def homepage(release_url, version):
    """The project's page: the repository, for a release published on GitHub; elsewhere the
    folder that holds every version's folder, where the release's own is named by its version."""
    match = re.match(r"^(https://github\.com/[^/]+/[^/]+)/releases/", release_url)
    if match:
        return match.group(1)
    return re.sub(rf"/v?{re.escape(version)}$", "", release_url)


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
                "PackageUrl": homepage(release_url, version),
                "License": LICENCE,
                "ShortDescription": facts["description"],
                "Moniker": "computername",
                "Tags": ["computer-name", "netbios", "cli"],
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
        write(dist, f"winget/{name}", yaml_document(schema, fields))


def scoop(dist, facts, zip_file, release_url):
    version = facts["version"]
    page = homepage(release_url, version)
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
        # A bucket follows new releases through the repository's latest release, or elsewhere
        # through the names of the zips that the page links to.
        "checkver": {"github": page} if page.startswith("https://github.com/")
        else {"url": page, "regex": r"computername-([\d.]+)-win64\.zip"},
        "autoupdate": {
            "architecture": {
                "64bit": {
                    "url": versioned_url,
                    "hash": {"url": "$baseurl/SHA256SUMS"},
                }
            }
        },
    }
    write(dist, "scoop/computername.json", json.dumps(manifest, indent=4) + "\n")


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
    write(dist, f"computername-{version}.cdx.json", json.dumps(bom, indent=2) + "\n")
    build_record(dist, version, [native_build, windows_build])

    release_url = os.environ.get("COMPUTERNAME_RELEASE_URL", "").rstrip("/")
    if release_url:
        winget(dist, native_facts, dist / f"computername-{version}-win64.msi", release_url)
        scoop(dist, native_facts, dist / f"computername-{version}-win64.zip", release_url)


if __name__ == "__main__":
    main(*sys.argv[1:])
