"""What the release's describing modules share: who publishes it, its licence, its page, and
the one way they write into DIST."""
import hashlib
import re

from ..report import Refused

PUBLISHER = "The computername developers"
LICENCE = "MIT"


def sha256(path):
    """The file's SHA-256, in hex, read a block at a time."""
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()


def manifest_name(kind, name):
    """A manifest's name in DIST, which is as flat as a GitHub release (that holds no folders):
    its kind as a prefix, so that SHA256SUMS names each file as it is published."""
    return f"{kind}.{name}"


def write(dist, name, text):
    """Writes DIST/NAME. The names come from checked inputs; this makes sure none leads out."""
    path = dist / name
    if path.resolve().parent != dist.resolve():
        raise Refused(f"{name} would be written outside {dist}, or in a folder within it")
    path.write_text(text, encoding="utf-8")


def homepage(release_url, version):
    """The project's page: the repository, for a release published on GitHub; elsewhere the
    folder that holds every version's folder, where the release's own is named by its version."""
    match = re.match(r"^(https://github\.com/[^/]+/[^/]+)/releases/", release_url)
    if match:
        return match.group(1)
    # A build after a version is downloaded from that version's folder.
    released = version.split("+")[0]
    return re.sub(rf"/v?{re.escape(released)}$", "", release_url)
