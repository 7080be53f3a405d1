"""dist/: one release at a time in a checkout, and dist/ replaced only when every step has
succeeded, never lost on the way. Between the two renames of the swap the previous dist/ is whole
as dist.previous, with a marker beside it, which the next release puts back."""
import fcntl
import os
import shutil
import signal

from .describe.common import sha256
from .processes import SIGNALS
from .report import Refused, note


class Dist:
    def __init__(self, project, build):
        self.project = project
        self.dist = project / "dist"
        self.previous = project / "dist.previous"
        # Written while dist/ is swapped for the new release: a dist.previous without it is not ours.
        self.swapping = build / "release-swap"
        self.new_is_in = False

    def take(self):
        """The release's lock on the checkout, held until it ends (by no child: Python opens
        every file closed on exec); a previous dist/ that a killed release left aside put back."""
        self.lock = os.open(self.project, os.O_RDONLY)
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Refused(f"another release is running in {self.project}; wait for it to end") from None
        if self.previous.exists() and not self.swapping.exists():
            raise Refused(f"{self.previous} is not one that a release left: move it away or remove it")
        if self.previous.exists():
            self.put_back()
            shutil.rmtree(self.previous)
        self.swapping.unlink(missing_ok=True)

    def put_back(self):
        """The previous dist/, where a release stopped between its two renames left it."""
        if self.dist.exists() or not self.previous.exists() or not self.swapping.exists():
            return
        os.rename(self.previous, self.dist)
        self.swapping.unlink()
        note("put back dist/, which a release stopped while replacing it had left as dist.previous")

    def stopped(self, signal_name):
        if not self.new_is_in:
            self.put_back()
            note(f"stopped by {signal_name}; dist/ is as it was")
            return
        self.finish()
        note(f"stopped by {signal_name}, once the new release was in dist/")

    def publish(self, staging):
        """The staged release, SHA256SUMS and all, takes the place of dist/."""
        sums = (staging / "SHA256SUMS").read_text()
        self.swapping.parent.mkdir(parents=True, exist_ok=True)
        self.swapping.touch()
        # The two renames as one, as far as a signal can tell.
        signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
        if self.dist.exists():
            os.rename(self.dist, self.previous)
        os.rename(staging, self.dist)
        self.new_is_in = True
        signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
        self.finish()
        print(sums, end="", flush=True)

    def finish(self):
        shutil.rmtree(self.previous, ignore_errors=True)
        self.swapping.unlink(missing_ok=True)


def sum_up(folder):
    """FOLDER/SHA256SUMS: sha256sum's lines for every other file in FOLDER, by the bytes of
    their names. FOLDER is flat, as a GitHub release is, so that one SHA256SUMS serves both."""
    names = sorted((path.name for path in folder.iterdir() if path.is_file() and path.name != "SHA256SUMS"),
                   key=os.fsencode)
    (folder / "SHA256SUMS").write_text(
        "".join(f"{sha256(folder / name)}  {name}\n" for name in names))
