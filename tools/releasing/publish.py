"""dist/: one release at a time in a checkout, and dist/ replaced only when every step has
succeeded, never lost on the way. The new release is first put beside dist/, as dist.next (by a
rename, or a copy where build/ is on another file system), so that the swap is two renames in
one folder; from the marker's writing to its removal, whatever a kill leaves (dist.next,
dist.previous, or both) the next release puts right before anything else."""
import errno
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
        self.next = project / "dist.next"
        # Written before dist.next is made and removed once the swap is done: a dist.previous or a
        # dist.next without it is not ours.
        self.swapping = build / "release-swap"
        self.new_is_in = False

    def take(self):
        """The release's lock on the checkout, held until it ends (by no child: Python opens
        every file closed on exec); what a killed release left of a swap put right."""
        self.lock = os.open(self.project, os.O_RDONLY)
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Refused(f"another release is running in {self.project}; wait for it to end") from None
        if not self.swapping.exists():
            for left in (self.previous, self.next):
                if os.path.lexists(left):
                    raise Refused(f"{left} is not one that a release left: move it away or remove it")
        self.put_back()
        self.finish()

    def put_back(self):
        """dist/ as it was before a swap that did not finish: the previous one, where a release
        stopped between its two renames left it, and no half-made dist.next."""
        if not self.swapping.exists():
            return
        if os.path.lexists(self.next):
            shutil.rmtree(self.next)
        if not os.path.lexists(self.dist) and os.path.lexists(self.previous):
            os.rename(self.previous, self.dist)
            note("put back dist/, which a release stopped while replacing it had left as dist.previous")

    def stopped(self, signal_name):
        if not self.new_is_in:
            self.put_back()
            self.finish()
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
        try:
            beside(staging, self.next)
            signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
            if os.path.lexists(self.dist):
                os.rename(self.dist, self.previous)
            os.rename(self.next, self.dist)
            self.new_is_in = True
        except OSError as error:
            # A dist/ that cannot be renamed (a mount point, say), or no room for the copy.
            self.put_back()
            self.finish()
            raise Refused(f"dist/ is as it was: the new release could not take its place: {error}") from None
        finally:
            signal.pthread_sigmask(signal.SIG_UNBLOCK, SIGNALS)
        self.finish()
        print(sums, end="", flush=True)

    def finish(self):
        """The previous dist/ removed once the new one is in, then the marker."""
        if os.path.lexists(self.dist) and os.path.lexists(self.previous):
            shutil.rmtree(self.previous)
        self.swapping.unlink(missing_ok=True)


def beside(staging, destination):
    """STAGING moved to DESTINATION: renamed where both are on one file system, copied where not
    (build/ a file system of its own)."""
    try:
        os.rename(staging, destination)
    except OSError as error:
        if error.errno != errno.EXDEV:
            raise
        shutil.copytree(staging, destination, symlinks=True)
        shutil.rmtree(staging)


def sum_up(folder):
    """FOLDER/SHA256SUMS: sha256sum's lines for every other file in FOLDER, by the bytes of
    their names. FOLDER is flat, as a GitHub release is, so that one SHA256SUMS serves both."""
    names = sorted((path.name for path in folder.iterdir() if path.is_file() and path.name != "SHA256SUMS"),
                   key=os.fsencode)
    (folder / "SHA256SUMS").write_text(
        "".join(f"{sha256(folder / name)}  {name}\n" for name in names))
