#!/usr/bin/python3
"""Usage: check_manifests.py DIST VERSION RELEASE_URL PACKAGE_ID PAGE

Checks the winget and Scoop manifests in DIST against winget's 1.10.0 schemas (the fields they
require, and those fields' patterns) and against the artefacts beside them: hashes, URLs, product
and upgrade codes, versions, and the project's page (PAGE), which Scoop follows for new versions. Prints "checked" when all hold. Needs PyYAML and msitools.
"""
import hashlib
import json
import pathlib
import re
import subprocess
import sys

import yaml

dist, version, url, identifier, page = pathlib.Path(sys.argv[1]), *sys.argv[2:6]
# A build after a version, X.Y.Z+git.N.HASH, is X.Y.Z.N to Windows; a bucket follows versions.
windows_version = re.sub(r"^([0-9.]+)\+git\.([0-9]+)\..*$", r"\1.\2", version)
released = version.split("+")[0]
msi, zip_file = dist / f"computername-{version}-win64.msi", dist / f"computername-{version}-win64.zip"


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


table = subprocess.run(["msiinfo", "export", str(msi), "Property"], capture_output=True, text=True, check=True)
properties = dict(line.split("\t", 1) for line in table.stdout.replace("\r", "").splitlines()[3:])

# What winget's 1.10.0 schemas require of each manifest, and the patterns of those fields.
IDENTIFIER = r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$'
VERSION = r'^[^\\/:\*\?"<>\|\x01-\x1f]+$'
LOCALE = r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$"
MANIFEST_VERSION = r"^1\.10\.0$"
REQUIRED = {
    "version": {"PackageIdentifier": IDENTIFIER, "PackageVersion": VERSION, "DefaultLocale": LOCALE,
                "ManifestType": "^version$", "ManifestVersion": MANIFEST_VERSION},
    "defaultLocale": {"PackageIdentifier": IDENTIFIER, "PackageVersion": VERSION, "PackageLocale": LOCALE,
                      "Publisher": "^.{2,256}$", "PackageName": "^.{2,256}$", "License": "^.{3,512}$",
                      "ShortDescription": "^.{3,256}$", "ManifestType": "^defaultLocale$",
                      "ManifestVersion": MANIFEST_VERSION},
    "installer": {"PackageIdentifier": IDENTIFIER, "PackageVersion": VERSION,
                  "ManifestType": "^installer$", "ManifestVersion": MANIFEST_VERSION},
}
INSTALLER_REQUIRED = {"Architecture": "^(x86|x64|arm|arm64|neutral)$",
                      "InstallerUrl": "^([Hh][Tt][Tt][Pp][Ss]?)://.+$", "InstallerSha256": "^[A-Fa-f0-9]{64}$"}


def check(condition, *what):
    if not condition:
        sys.exit(f"manifest check failed: {what}")


manifests = {}
for path in sorted(dist.glob("winget.*.yaml")):
    document = yaml.safe_load(path.read_text())
    manifests[document["ManifestType"]] = document
    for field, pattern in REQUIRED[document["ManifestType"]].items():
        check(field in document and re.match(pattern, str(document[field])), path.name, field)
check(sorted(manifests) == sorted(REQUIRED), sorted(manifests))
check({m["PackageIdentifier"] for m in manifests.values()} == {identifier}, "PackageIdentifier")
check({m["PackageVersion"] for m in manifests.values()} == {version}, "PackageVersion")
installer = manifests["installer"]
check(len(installer["Installers"]) == 1 and installer["InstallerType"] == "msi", "one MSI")
entry = installer["Installers"][0]
for field, pattern in INSTALLER_REQUIRED.items():
    check(field in entry and re.match(pattern, str(entry[field])), field)
check((entry["Architecture"], installer["Scope"], installer["Commands"]) == ("x64", "machine", ["computername"]),
      "architecture, scope, command")
check(entry["InstallerUrl"] == f"{url}/{msi.name}", entry["InstallerUrl"])
check(entry["InstallerSha256"].lower() == sha256(msi), "InstallerSha256")
check(entry["ProductCode"] == properties["ProductCode"], "ProductCode")
check(entry["AppsAndFeaturesEntries"] == [{"UpgradeCode": properties["UpgradeCode"]}], "UpgradeCode")
check(properties["ProductVersion"] == windows_version, "the MSI's version")
check(re.match(r"^\d{4}-\d{2}-\d{2}$", str(installer["ReleaseDate"])), "ReleaseDate")
locale = manifests["defaultLocale"]
check((locale["License"], locale["Moniker"], locale["PackageLocale"]) == ("MIT", "computername", "en-US"), "locale")
# Words for what the program does, and only those.
check(locale["Tags"] == ["computer-name", "netbios", "cli"], "Tags", locale.get("Tags"))

scoop = json.loads((dist / "scoop.computername.json").read_text())
check((scoop["version"], scoop["license"], scoop["bin"]) == (version, "MIT", "bin/computername.exe"), "scoop")
check(scoop["architecture"]["64bit"] == {"url": f"{url}/{zip_file.name}", "hash": sha256(zip_file)}, "zip")
check((scoop["homepage"], locale["PackageUrl"]) == (page, page), "the project's page", scoop["homepage"])
checkver = scoop["checkver"]
if page.startswith("https://github.com/"):
    check(checkver == {"github": page}, "checkver", checkver)
else:
    # Scoop reads the page and takes the version from the first match of the regex.
    match = re.search(checkver["regex"], f'<a href="computername-{released}-win64.zip">')
    check(checkver["url"] == page and match and match.group(1) == released, "checkver", checkver)
autoupdate = scoop["autoupdate"]["architecture"]["64bit"]["url"]
check(autoupdate.replace("$version", version) == f"{url}/{zip_file.name}" and version not in autoupdate,
      "autoupdate, with $version for every version", autoupdate)
print("checked")
