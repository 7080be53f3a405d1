"""The release's winget manifests, DIST/winget/: the version, default-locale and installer
documents for the MSI, at winget's manifest version 1.10.0."""
import json

from .common import LICENCE, PUBLISHER, homepage, sha256, write

DEFAULT_WINGET_ID = "ComputernameDevelopers.computername"
WINGET_MANIFEST_VERSION = "1.10.0"


def msi_properties(table):
    """NAME -> value of msiinfo export's Property TABLE, whose first three lines are its header."""
    return dict(line.split("\t", 1) for line in table.splitlines()[3:] if "\t" in line)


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


def write_winget(steps, dist, facts, msi, release_url, winget_id=None):
    identifier = winget_id or DEFAULT_WINGET_ID
    version = facts["version"]
    properties = msi_properties(steps.output("describe", ["msiinfo", "export", str(msi), "Property"]))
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
