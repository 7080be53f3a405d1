"""The release's CycloneDX SBOM, computername-VERSION.cdx.json: the project, each shipped
executable with its SHA-256, and the runtimes linked into each, as the Debian sources they were
built from."""
import datetime
import hashlib
import json
import urllib.parse
import uuid

from ..tree_hash import tree_hash
from .common import LICENCE, PUBLISHER, sha256, write


def deb_purl(package, version):
    return f"pkg:deb/debian/{package}@{urllib.parse.quote(version, safe='.-_~')}?arch=source"


def source_properties(made, source_tree):
    """The source's tree (Git's tree hash of its files), and the commit the release was made
    from, where it was made from one, and whether it held uncommitted changes."""
    tree = [{"name": "computername:source-tree", "value": source_tree}]
    if made.commit is None:
        return tree
    return [{"name": "computername:commit", "value": made.commit},
            {"name": "computername:uncommitted-changes", "value": str(made.uncommitted_changes).lower()}, *tree]


def sbom(facts, made, executables, epoch, source_tree):
    """executables: (bom-ref, file name, path, description, runtimes) for each shipped program;
    source_tree, Git's tree hash of made.source."""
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
    properties = source_properties(made, source_tree)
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
            **({"properties": properties} if properties else {}),
        },
        "components": components,
        "dependencies": dependencies,
    }
    # The serial number names these contents, so the same release gets the same one.
    contents = json.dumps(body, sort_keys=True).encode()
    serial = uuid.uuid5(uuid.NAMESPACE_URL, "computername-sbom:" + hashlib.sha256(contents).hexdigest())
    return {"bomFormat": "CycloneDX", "specVersion": "1.6", "serialNumber": f"urn:uuid:{serial}", **body}


def write_sbom(dist, facts, made, executables, epoch):
    bom = sbom(facts, made, executables, epoch, tree_hash(made.source))
    write(dist, f"computername-{facts['version']}.cdx.json", json.dumps(bom, indent=2) + "\n")
