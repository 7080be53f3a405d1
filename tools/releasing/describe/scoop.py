"""The release's Scoop manifest, DIST/scoop.computername.json, for the zip."""
import json

from .common import LICENCE, homepage, manifest_name, sha256, write


def write_scoop(dist, facts, zip_file, release_url):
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
    write(dist, manifest_name("scoop", "computername.json"), json.dumps(manifest, indent=4) + "\n")
