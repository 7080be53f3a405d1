#!/usr/bin/env python3
"""Usage: check_packages.py DIST

Checks that what ships is what was built: in every package in DIST (the .deb, the tarball, the
zip and the MSI), the program is a regular file whose SHA-256 is the one that DIST's SBOM gives
for it, and no entry is a link that leads outside the package. Names each fault and exits 1.
"""
import hashlib
import json
import pathlib
import posixpath
import stat
import subprocess
import sys
import tarfile
import tempfile
import zipfile


def program(name):
    """The program's name, where the entry NAME is the program: computername in a bin folder, or
    computername.exe wherever the MSI puts it."""
    base = posixpath.basename(name)
    if base == "computername.exe" or (base == "computername" and posixpath.basename(posixpath.dirname(name)) == "bin"):
        return base
    return None


def tar_entries(stream):
    """(name, link target or None, contents or None) for each entry of a tar stream."""
    with tarfile.open(fileobj=stream, mode="r|*") as archive:
        for member in archive:
            if member.issym() or member.islnk():
                yield member.name, member.linkname, None
            elif member.isfile():
                yield member.name, None, archive.extractfile(member).read()


def deb_entries(path):
    with subprocess.Popen(["dpkg-deb", "--fsys-tarfile", path], stdout=subprocess.PIPE) as unpacking:
        yield from tar_entries(unpacking.stdout)
    if unpacking.returncode:
        raise SystemExit(f"{path}: dpkg-deb cannot read it")


def tarball_entries(path):
    with open(path, "rb") as stream:
        yield from tar_entries(stream)


def zip_entries(path):
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            data = archive.read(info)
            if stat.S_ISLNK(info.external_attr >> 16):
                yield info.filename, data.decode(), None
            elif not info.is_dir():
                yield info.filename, None, data


def msi_entries(path):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["msiextract", "-C", folder, str(path)], check=True, capture_output=True)
        for file in sorted(pathlib.Path(folder).rglob("*")):
            name = file.relative_to(folder).as_posix()
            if file.is_symlink():
                yield name, str(file.readlink()), None
            elif file.is_file():
                yield name, None, file.read_bytes()


READERS = {".deb": deb_entries, ".tar.gz": tarball_entries, ".zip": zip_entries, ".msi": msi_entries}


def faults(package, built):
    """What is wrong with PACKAGE, given the SHA-256 of each program that was built."""
    programs = 0
    reader = next(read for ending, read in READERS.items() if package.name.endswith(ending))
    for name, link, data in reader(package):
        name = posixpath.normpath(name)
        if link is not None:
            target = posixpath.normpath(posixpath.join(posixpath.dirname(name), link))
            if posixpath.isabs(link) or target == ".." or target.startswith("../"):
                yield f"{package.name}: {name} is a link to {link}, outside the package"
        built_as = program(name)
        if not built_as:
            continue
        programs += 1
        if link is not None:
            yield f"{package.name}: {name} is a link to {link}, not the program"
        elif hashlib.sha256(data).hexdigest() != built[built_as]:
            yield f"{package.name}: {name} is not the program the SBOM names"
    if programs != 1:
        yield f"{package.name}: holds {programs} programs, not one"


def main(dist):
    dist = pathlib.Path(dist)
    (sbom,) = dist.glob("*.cdx.json")
    built = {component["name"]: digest["content"]
             for component in json.loads(sbom.read_text())["components"] if component["type"] == "application"
             for digest in component["hashes"] if digest["alg"] == "SHA-256"}
    packages = sorted(p for p in dist.iterdir() if any(p.name.endswith(ending) for ending in READERS))
    found = [fault for package in packages for fault in faults(package, built)]
    if len(packages) != len(READERS):
        found.append(f"{dist}: {len(packages)} packages, not {len(READERS)}")
    print("\n".join(found) if found else f"checked {len(packages)} packages")
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main(*sys.argv[1:])
