"""Building and packaging: both presets configured and built afresh from the source, packaged by
CPack and the MSI's own target, and the packages staged together."""
import re
import shlex
import shutil

from .facts import PACKAGES
from .report import Refused
from .start import PYTHON


def isolated_python(folder):
    """FOLDER/release-python3, Debian's python3 run isolated (-I -S: no site folder's .pth, user
    site or PYTHON* variable), for CMake, which runs every Python of the build with it, its own
    probes included, and takes no options for them. It neither reads nor writes compiled
    modules (-B, and a cache folder that stays empty): the machine's __pycache__ files are no
    package's, so it reads the standard library's sources, which the trace checks."""
    launcher = folder / "release-python3"
    cache = shlex.quote(f"pycache_prefix={folder / 'release-pycache'}")
    launcher.write_text(f'#!/bin/sh\nexec {PYTHON} -I -S -B -X {cache} "$@"\n')
    launcher.chmod(0o755)
    return launcher


def configure(steps, folders, settings):
    options = [f"-DPython3_EXECUTABLE={isolated_python(folders.build)}", f"-DCOMPUTERNAME_VERSION={settings.version}"]
    if settings.maintainer:
        options.append(f"-DCOMPUTERNAME_MAINTAINER={settings.maintainer}")
    for preset, build in (("release", folders.native), ("release-windows", folders.windows)):
        steps.run("configure", ["cmake", "-S", str(folders.source), "--preset", preset, "-B", str(build), *options])


def build(steps, folders):
    steps.run("build", ["cmake", "--build", str(folders.native)])
    steps.run("build", ["cmake", "--build", str(folders.windows)])


def package(steps, folders):
    """The zip, the tarball and the .deb, by CPack."""
    steps.run("package", ["cpack", "--config", str(folders.windows / "CPackConfig.cmake")])
    steps.run("package", ["cpack", "--config", str(folders.native / "CPackConfig.cmake")])


def msi(steps, folders):
    """The MSI, by wixl; returns its path."""
    steps.run("msi", ["cmake", "--build", str(folders.windows), "--target", "msi"])
    return built(folders, ".msi")


def built(folders, ending):
    """The package of that ending that its build made."""
    package = next(package for package in PACKAGES if package.ending == ending)
    build = folders.native if package.build == "native" else folders.windows
    found = [path for path in sorted((build / "packages").iterdir()) if re.fullmatch(package.pattern, path.name)]
    if len(found) != 1:
        raise Refused(f"the build made {len(found)} {ending} packages, not one: {' '.join(map(str, found))}")
    return found[0]


def stage(steps, folders):
    """The four packages, side by side, each from the build that makes it."""
    try:
        for package in PACKAGES:
            path = built(folders, package.ending)
            shutil.copyfile(path, folders.staging / path.name)
            steps.note("stage", f"{path} -> {folders.staging / path.name}")
    except OSError as error:
        raise Refused(f"the stage step failed: {error}") from None
