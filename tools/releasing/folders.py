"""The folders the release writes: the project's own, build/ and its release-* folders, and
dist/; each checked before anything is built, and made afresh."""
import dataclasses
import os
import pathlib
import shutil

from .report import Refused
from .settings import shell_quoted

# What a path may hold besides letters and digits: CMake and Ninja take these as they are.
PATH_PUNCTUATION = " ._/+,@=~-"
# The folders the release writes into, and those it empties or removes, from the project's.
WRITTEN_FOLDERS = (".", "build")
# What the release makes afresh in build/, by what each holds.
RELEASE_FOLDERS = {"source": "build/release-source", "logs": "build/release-logs", "staging": "build/release-dist",
                   "native": "build/release", "windows": "build/release-windows",
                   "trace": "build/release-trace"}
CLEARED_FOLDERS = (*RELEASE_FOLDERS.values(), "dist")


@dataclasses.dataclass(frozen=True)
class Folders:
    project: pathlib.Path
    build: pathlib.Path
    source: pathlib.Path  # the commit's files, which the release builds
    logs: pathlib.Path  # a log for each step
    staging: pathlib.Path  # the release, put together before it takes the place of dist/
    native: pathlib.Path  # the release preset's build
    windows: pathlib.Path  # the release-windows preset's build
    trace: pathlib.Path  # what the traced steps opened, a file for each process
    dist: pathlib.Path

    @classmethod
    def of(cls, project):
        """The folders of the checkout PROJECT, checked as the release will write them."""
        project_path(str(project))
        folders = cls(project, project / "build", dist=project / "dist",
                      **{name: project / folder for name, folder in RELEASE_FOLDERS.items()})
        for folder in (folders.build, *(getattr(folders, name) for name in RELEASE_FOLDERS), folders.dist):
            if folder.is_symlink() or (folder.exists() and not folder.is_dir()):
                what = "a link" if folder.is_symlink() else "not a folder"
                raise Refused(f"{folder} is {what}, where the release writes a folder of its own (and would"
                              " not follow a link out of the checkout): move it away or remove it")
        writable_folders(project)
        return folders

    def make(self):
        """The folders of the builds, the source and the staging, made afresh."""
        for folder in (self.source, self.native, self.windows, self.staging, self.trace):
            if folder.exists():
                shutil.rmtree(folder)
        for folder in (self.source, self.staging, self.trace):
            folder.mkdir(parents=True)


def project_path(path):
    path = os.fspath(path)
    if not all(character.isalpha() or character.isdecimal() or character in PATH_PUNCTUATION
               for character in path):
        raise Refused(f"{shell_quoted(path)}: the project's path may hold only letters, digits, spaces"
                      " and ._/+,@=~- (CMake and Ninja would read others as syntax); move it")


def uncleared(folder):
    """The first folder in folder (itself included) that removing it all would fail on: rm -rf
    lists, and unlinks from, every folder within, so it needs to read (as the walk does), write
    and search each."""
    if os.path.islink(folder) or not os.path.isdir(folder):
        return None
    failed = []
    for inside, _, _ in os.walk(folder, onerror=lambda error: failed.append(error.filename)):
        if failed:
            break
        if not os.access(inside, os.W_OK | os.X_OK):
            return inside
    return failed[0] if failed else None


def writable_folders(project_dir):
    """Every folder the release writes where it exists is this user's to write, and every one it
    replaces is this user's to remove, before anything is built."""
    project_dir = os.fspath(project_dir)

    def shown(folder):
        relative = os.path.relpath(folder, project_dir)
        return project_dir if relative == "." else relative

    for name in WRITTEN_FOLDERS:
        folder = os.path.join(project_dir, name)
        if os.path.isdir(folder) and not os.access(folder, os.W_OK | os.X_OK):
            raise Refused(f"{shown(folder)} is not writable by this user, and the release writes there")
    stuck = []
    for name in CLEARED_FOLDERS:
        folder = os.path.join(project_dir, name)
        inside = uncleared(folder)
        if inside == folder:
            stuck.append(shown(folder))
        elif inside:
            stuck.append(f"{shown(folder)} ({shown(inside)} within it)")
    if len(stuck) == 1:
        raise Refused(f"{stuck[0]} is not writable by this user (left by another's release?):"
                      " remove it as its owner")
    if stuck:
        raise Refused(f"{', '.join(stuck[:-1])} and {stuck[-1]} are not writable by this user"
                      " (left by another's release?): remove them as their owner")
