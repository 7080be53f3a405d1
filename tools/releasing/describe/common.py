"""What the release's describing modules share: who publishes it, its licence, its page, and
the one way they write into DIST."""
import hashlib
import re

from ..report import Refused

PUBLISHER = "The computername developers"
LICENCE = "MIT"


def sha256(path):
    """The file's SHA-256, in hex, read a block at a time."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def write(dist, name, text):
    """Writes DIST/NAME. The names come from checked inputs; this makes sure none leads out."""
    path = dist / name
    if not path.resolve().is_relative_to(dist.resolve()):
        raise Refused(f"{name} would be written outside {dist}")
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def homepage(release_url, version):
    """The project's page: the repository, for a release published on GitHub; elsewhere the
    folder that holds every version's folder, where the release's own is named by its version."""
    match = re.match(r"^(https://github\.com/[^/]+/[^/]+)/releases/", release_url)
    if match:
        return match.group(1)
    return re.sub(rf"/v?{re.escape(version)}$", "", release_url)
