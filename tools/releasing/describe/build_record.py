"""The release's build record, computername-VERSION.buildinfo, in the manner of Debian's
.buildinfo: the Debian release, the commit, the exact versions of the packages whose programs and
libraries made the release, the environment it was made in, the source it built (by Git's tree
hash of its files) and each package's SHA-256: all that a rebuild needs, and what it must give."""
import os
import pathlib
import re
import shlex
import shutil

from ..environment import SYSTEM_PATH
from ..facts import COMPILER_PARTS, static_runtimes
from ..report import Refused
from ..toolchain import dpkg, holders, libraries, old_place
from ..tree_hash import tree_hash
from .common import sha256, write


# Packages whose files no program names: the Debian release itself, and libfaketime, which the
# MSI's build preloads.
RELEASE_PACKAGES = ["base-files", "libfaketime"]


def cache_value(build, name):
    match = re.search(rf"^{name}:[A-Z]+=(.*)$", pathlib.Path(build, "CMakeCache.txt").read_text(), re.M)
    return match.group(1) if match else None


def build_files(steps, made, builds):
    """The programs and libraries that made the release: the tools the release ran, each build's
    compiler with the parts it runs and the runtimes it links in (by the source's table of them),
    its binutils, and the shared libraries that each of them loads."""
    programs = set(made.tools)
    archives = set()
    for build in builds:
        compiler = cache_value(build, "CMAKE_CXX_COMPILER")
        programs |= {cache_value(build, name) for name in ("CMAKE_CXX_COMPILER", "CMAKE_AR", "CMAKE_STRIP",
                                                          "CMAKE_RC_COMPILER")} - {None}
        for part in COMPILER_PARTS:
            found = steps.output("describe", [compiler, f"-print-prog-name={part}"]).strip()
            programs.add(found if os.path.isabs(found) else shutil.which(found, path=SYSTEM_PATH))
        for runtime in static_runtimes(pathlib.Path(made.source)):
            found = steps.output("describe", [compiler, f"-print-file-name={runtime.archive}"]).strip()
            if os.path.isabs(found):
                archives.add(found)
    programs = {os.path.realpath(program) for program in programs - {None}}
    loaded = set(libraries(steps, programs, "describe"))
    return {os.path.realpath(path) for path in programs | archives | loaded | set(made.read)}


def owning_packages(steps, paths):
    """The installed packages (with their architectures) that hold the paths, by dpkg's database,
    which may name a merged /usr path by its old place."""
    candidates = {path: (path, old_place(path)) for path in paths}
    searched = sorted({candidate for both in candidates.values() for candidate in both})
    owners = holders(steps.output("describe", dpkg("dpkg-query", "--search", *searched), check=False))
    packages = set()
    for path, both in sorted(candidates.items()):
        held = [owner for candidate in both for owner in owners.get(candidate, [])]
        if not held:
            raise Refused(f"no Debian package holds {path}: a rebuild could not install what made it")
        packages |= set(held)
    return packages


def source_fields(made):
    """The source's tree, whatever it came from, and the commit, where the release was made from
    a Git checkout of its own."""
    tree = [f"X-Source-Tree: {tree_hash(made.source)}"]
    if made.commit is None:
        return tree
    return [f"X-Commit: {made.commit}",
            f"X-Uncommitted-Changes: {'yes' if made.uncommitted_changes else 'no'}", *tree]


def checksum_lines(dist):
    """As Debian's .buildinfo: SHA256 SIZE NAME for each file that a rebuild must give again,
    byte for byte: every one written so far (the packages, the SBOM, the manifests)."""
    files = sorted(path.relative_to(dist).as_posix() for path in dist.rglob("*") if path.is_file())
    return [f" {sha256(dist / name)} {(dist / name).stat().st_size} {name}" for name in files]


def environment_lines(settings):
    """NAME=VALUE for each recorded setting that is set, quoted for a shell to read back; one
    line each."""
    lines = [f"{name}={shlex.quote(value)}" for name, value in settings.recorded().items() if value]
    for line in lines:
        if "\n" in line or "\r" in line:
            raise Refused(f"a value spans lines, which the build record cannot hold: {line!r}")
    return lines


def write_build_record(steps, dist, version, made, builds, settings):
    packages = owning_packages(steps, build_files(steps, made, builds)) | set(RELEASE_PACKAGES)
    versions = steps.output("describe", dpkg("dpkg-query", "--show", "--showformat=${binary:Package} ${Version}\n",
                                              *sorted(packages)))
    depends = sorted({tuple(line.split(" ", 1)) for line in versions.splitlines()})
    fields = [
        "Format: 1.0",
        "Source: computername",
        f"Version: {version}",
        "Checksums-Sha256:",
        *checksum_lines(dist),
        "Build-Origin: Debian",
        f"Build-Architecture: {steps.output('describe', ['dpkg', '--print-architecture']).strip()}",
        f"X-Debian-Release: {pathlib.Path('/etc/debian_version').read_text().strip()}",
        *source_fields(made),
        "Installed-Build-Depends:",
        ",\n".join(f" {package} (= {installed})" for package, installed in depends),
        "Environment:",
        *(f" {line}" for line in environment_lines(settings)),
    ]
    write(dist, f"computername-{version}.buildinfo", "\n".join(fields) + "\n")
