"""Building and packaging: both targets configured and built afresh from the source, packaged by
CPack and the MSI's own target, and the packages staged together."""
import shutil

from .report import Refused
from .start import PYTHON


def build(steps, source, native, windows, settings):
    options = [f"-DPython3_EXECUTABLE={PYTHON}", f"-DCOMPUTERNAME_VERSION={settings['COMPUTERNAME_VERSION']}"]
    if settings.get("COMPUTERNAME_MAINTAINER"):
        options.append(f"-DCOMPUTERNAME_MAINTAINER={settings['COMPUTERNAME_MAINTAINER']}")
    steps.run("configure", ["cmake", "-S", str(source), "--preset", "release", "-B", str(native), *options])
    steps.run("configure", ["cmake", "-S", str(source), "--preset", "release-windows", "-B", str(windows), *options])
    steps.run("build", ["cmake", "--build", str(native)])
    steps.run("build", ["cmake", "--build", str(windows)])


def package(steps, native, windows):
    steps.run("package", ["cpack", "--config", str(windows / "CPackConfig.cmake")])
    steps.run("msi", ["cmake", "--build", str(windows), "--target", "msi"])
    steps.run("package", ["cpack", "--config", str(native / "CPackConfig.cmake")])


def stage(native, windows, staging):
    """The four packages, side by side."""
    try:
        for pattern, folder in (("*.deb", native), ("*.tar.gz", native), ("*.zip", windows), ("*.msi", windows)):
            for package in sorted((folder / "packages").glob(pattern)):
                shutil.copyfile(package, staging / package.name)
    except OSError as error:
        raise Refused(f"the stage step failed: {error}") from None
