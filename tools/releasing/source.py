"""The source the release builds: the commit's own objects, as Git stores them, whatever the
work tree, Git's replacements or its grafts make of them; with COMPUTERNAME_ALLOW_DIRTY=1 the
changes to tracked files too. A tree that is no checkout of its own, such as an unpacked source
archive, is taken as it is. Either way, no link in it may lead out of it. Before that, the
checkout is checked: whether it is one of its own that Git reads, and that the changelog has
the version's section. Every Git call is a part of the source step."""
import os
import pathlib
import re
import runpy
import shutil

from .processes import Failed
from .report import Refused, note

# Every Git call sees the objects themselves, never what a replacement ref puts in their place.
GIT = {"GIT_NO_REPLACE_OBJECTS": "1", "GIT_GRAFT_FILE": "/dev/null"}
# What releases and builds leave in a tree that is no checkout.
LEFT_BY_BUILDS = {"build", "dist", "dist.previous", ".git"}


class Checkout:
    """The Git checkout at PROJECT, where PROJECT is the top of one, as the release's steps see it."""

    def __init__(self, steps, project):
        self.steps = steps
        self.project = project

    def git(self, *arguments, env=None, input_bytes=None, binary=False):
        return self.steps.output("source", ["git", *arguments], env={**self.steps.env, **GIT, **(env or {})},
                                 cwd=self.project, input_bytes=input_bytes, binary=binary)

    def toplevel(self):
        """What Git takes for the top of the checkout PROJECT is in, or None and Git's reason."""
        try:
            return self.git("rev-parse", "--show-toplevel").strip(), None
        except Failed as failure:
            return None, failure.errors

    def replacements(self):
        replaced = self.git("for-each-ref", "--format=%(refname)", "refs/replace/").split()
        grafts = self.project / self.git("rev-parse", "--git-common-dir").strip() / "info" / "grafts"
        return replaced + (["info/grafts"] if grafts.exists() else [])

    def commit_time(self):
        return int(self.git("log", "-1", "--format=%ct").strip())

    def changes(self):
        """What the work tree holds beside the commit: changed and untracked files, and files
        that Git was told to look away from."""
        lines = self.git("status", "--porcelain", "--untracked-files=all").splitlines()
        hidden = {"S": "skip-worktree"}
        for line in self.git("ls-files", "-v").splitlines():
            flag, name = line[0], line[2:]
            if flag.islower():
                lines.append(f"assume-unchanged {name}")
            elif flag in hidden:
                lines.append(f"{hidden[flag]} {name}")
        return lines

    def tree(self, with_changes, private):
        """The commit's tree, or with WITH_CHANGES the work tree's tracked files as Git would
        commit them, through an index of our own."""
        committed = self.git("rev-parse", "HEAD^{tree}").strip()
        if not with_changes:
            return committed
        index = private / "index"
        shutil.copyfile(self.project / self.git("rev-parse", "--git-path", "index").strip(), index)
        self.git("add", "--update", env={"GIT_INDEX_FILE": str(index)})
        return self.git("write-tree", env={"GIT_INDEX_FILE": str(index)}).strip()

    def export(self, tree, folder):
        """Every file of TREE written into FOLDER, byte for byte as Git holds it, with its mode;
        links as links."""
        entries = tree_listing(self.git("ls-tree", "-r", "-z", "--full-tree", tree))
        submodules = [path for mode, _, path in entries if mode == "160000"]
        if submodules:
            raise Refused("the commit holds submodules, whose files are not the commit's own, so a release"
                          " would not hold them: " + ", ".join(submodules))
        contents = self.blobs([object_id for _, object_id, _ in entries])
        for mode, object_id, path in entries:
            target = folder / path
            target.parent.mkdir(parents=True, exist_ok=True)
            if mode == "120000":
                os.symlink(contents[object_id], target)
            else:
                target.write_bytes(contents[object_id])
                target.chmod(0o755 if mode == "100755" else 0o644)

    def blobs(self, object_ids):
        """The bytes of each object, from one git cat-file."""
        wanted = list(dict.fromkeys(object_ids))
        output = self.git("cat-file", "--batch", binary=True,
                          input_bytes="".join(f"{object_id}\n" for object_id in wanted).encode())
        return batch_contents(output, wanted)


def tree_listing(listing):
    """(mode, object id, path) of each entry of git ls-tree -r -z's LISTING."""
    entries = []
    for entry in filter(None, listing.split("\0")):
        info, path = entry.split("\t", 1)
        mode, _, object_id = info.split()
        entries.append((mode, object_id, path))
    return entries


def batch_contents(output, wanted):
    """The bytes of each object of WANTED, from what git cat-file --batch wrote of them, in order."""
    contents, at = {}, 0
    for object_id in wanted:
        header_end = output.index(b"\n", at)
        header = output[at:header_end].decode().split()
        if header[-1] == "missing":
            raise Refused(f"git cat-file: {object_id} is missing from the repository")
        start, size = header_end + 1, int(header[2])
        contents[object_id] = output[start:start + size]
        at = start + size + 1
    return contents


def own_checkout(project_dir, toplevel, git_error):
    """Whether the project's folder is the top of a checkout of its own, given what
    `git rev-parse --show-toplevel` answered there (the folder, or None and its error): the
    release's time and changes come from Git only then, not from a repository it happens to sit
    in. A checkout that Git will not read (another user's) is refused: its changes cannot be seen."""
    if toplevel is not None:
        return os.path.samefile(toplevel, project_dir)
    if os.path.exists(os.path.join(project_dir, ".git")):
        raise Refused(f"git cannot read this checkout: {git_error}")
    return False


def changelog(project_dir):
    """The version that CMakeLists.txt gives has its section in CHANGELOG.md, of which the .deb's
    changelog and the release's notes are made."""
    project_dir = pathlib.Path(project_dir)
    version = re.search(r"^\s*VERSION\s+([0-9][0-9.]*)\s*$", (project_dir / "CMakeLists.txt").read_text(), re.M)
    section = runpy.run_path(str(project_dir / "packaging" / "changelog.py"))["section"]
    text = (project_dir / "CHANGELOG.md").read_text(encoding="utf-8") if (project_dir / "CHANGELOG.md").exists() else ""
    if section(text, version.group(1)) is None:
        raise Refused(f"CHANGELOG.md has no section for version {version.group(1)}, of which the .deb's"
                      " changelog and the release's notes are made: add one")


def copy_tree(project, folder):
    """The files of PROJECT, but for what releases and builds leave there, into FOLDER, links as
    links."""
    for entry in sorted(project.iterdir()):
        if entry.name in LEFT_BY_BUILDS:
            continue
        destination = folder / entry.name
        if entry.is_symlink():
            os.symlink(os.readlink(entry), destination)
        elif entry.is_dir():
            shutil.copytree(entry, destination, symlinks=True)
        else:
            shutil.copy2(entry, destination)


def links_leading_out(folder):
    """Each link in FOLDER that leads out of it, or to nothing that it holds, named: followed
    as the system follows it, links within its path included."""
    faults, top = [], folder.resolve()
    for path in sorted(folder.rglob("*")):
        if not path.is_symlink():
            continue
        name = path.relative_to(folder).as_posix()
        target = os.readlink(path)
        reached = pathlib.Path(os.path.realpath(path))
        if os.path.isabs(target) or not reached.is_relative_to(top):
            faults.append(f"{name} is a link to {target}, which leads out of the source")
        elif not reached.exists():
            faults.append(f"{name} is a link to {target}, which the source does not hold")
    return faults


def take(checkout, own_checkout, with_changes, folder, private):
    """FOLDER made anew as the source to build: returns the commit and whether it held changes."""
    if own_checkout:
        for replaced in checkout.replacements():
            note(f"Git's {replaced} is ignored: the release builds the commit's own objects")
        committed = checkout.git("rev-parse", "HEAD^{tree}").strip()
        tree = checkout.tree(with_changes, private)
        checkout.export(tree, folder)
        commit = checkout.git("rev-parse", "HEAD").strip()
        changes = tree != committed
        checkout.steps.note("source", f"the tree {tree} of commit {commit} written into {folder}")
    else:
        copy_tree(checkout.project, folder)
        commit, changes = None, False
        checkout.steps.note("source", f"{checkout.project}, no Git checkout of its own, copied into {folder}")
    faults = links_leading_out(folder)
    if faults:
        raise Refused("the source holds links that would ship what it does not hold:\n"
                      + "\n".join(f"  {fault}" for fault in faults))
    return commit, changes
