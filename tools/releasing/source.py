"""The source the release builds: the commit's own objects, as Git stores them, whatever the
work tree, Git's replacements or its grafts make of them; with COMPUTERNAME_ALLOW_DIRTY=1 the
changes to tracked files too. A tree that is no checkout of its own, such as an unpacked source
archive, is taken as it is. Either way, no link in it may lead out of it. Before that, the
checkout is checked: whether it is one of its own that Git reads. Every Git call is a part of
the source step."""
import os
import pathlib
import re
import shutil

from .processes import Failed
from .report import Refused, note
from .settings import shell_quoted


def config_environment(settings):
    """SETTINGS as Git takes them from its environment: above every file's, as -c, and passed on
    to every Git that Git starts."""
    env = {"GIT_CONFIG_COUNT": str(len(settings))}
    for index, (key, value) in enumerate(settings.items()):
        env[f"GIT_CONFIG_KEY_{index}"] = key
        env[f"GIT_CONFIG_VALUE_{index}"] = value
    return env


# Every Git call sees the objects themselves, never what a replacement ref puts in their place,
# and runs no hook and no file system monitor that a checkout's config names.
INERT = {"core.fsmonitor": "false", "core.hooksPath": "/dev/null"}
GIT = {"GIT_NO_REPLACE_OBJECTS": "1", "GIT_GRAFT_FILE": "/dev/null", **config_environment(INERT)}
# The other settings that name a program which the release's Git calls would run (git status and
# git add run filter drivers; the rest are off for good measure), each emptied; a filter that is
# required would then fail, so none is.
RUNS_A_PROGRAM = re.compile(r"(filter\..*\.(clean|smudge|process)|diff\..*\.(textconv|command)|diff\.external"
                            r"|core\.(pager|editor|askpass|sshcommand|gitproxy|alternaterefscommand)"
                            r"|pager\..*|credential\..*helper|gpg\..*program|uploadpack\.packobjectshook)", re.I)
REQUIRED_FILTER = re.compile(r"filter\..*\.required", re.I)
# The modes that Git writes in a tree, and that a checkout writes out.
MODES = {"100644", "100755", "120000", "160000", "40000"}
# What macOS's file systems leave out of a name, so that Git refuses ".git" with them in it.
IGNORED_IN_NAMES = re.compile("[\u200c-\u200f\u202a-\u202e\u206a-\u206f\ufeff]")
# What releases and builds leave in a tree that is no checkout.
LEFT_BY_BUILDS = {"build", "dist", "dist.previous", "dist.next", ".git"}


def inert_settings(names):
    """For the config NAMES (git config --list --name-only), the settings that keep Git from
    running any program they name."""
    settings = dict(INERT)
    for name in names:
        if RUNS_A_PROGRAM.fullmatch(name):
            settings[name] = ""
        elif REQUIRED_FILTER.fullmatch(name):
            settings[name] = "false"
    return settings


class Checkout:
    """The Git checkout at PROJECT, where PROJECT is the top of one, as the release's steps see it."""

    def __init__(self, steps, project):
        self.steps = steps
        self.project = project
        self.inert = {}
        # Reading the config runs nothing; from here on, no Git call runs what it names.
        try:
            names = self.git("config", "--list", "--name-only").splitlines()
        except Failed:
            names = []
        self.inert = config_environment(inert_settings(names))

    def git(self, *arguments, env=None, input_bytes=None, binary=False):
        return self.steps.output("source", ["git", *arguments],
                                 env={**self.steps.env, **GIT, **self.inert, **(env or {})},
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
        entries = self.checked_entries(tree)
        submodules = [path for mode, _, path in entries if mode == "160000"]
        if submodules:
            raise Refused("the commit holds submodules, whose files are not the commit's own, so a release"
                          " would not hold them: " + ", ".join(map(shell_quoted, submodules)))
        contents = self.blobs([object_id for _, object_id, _ in entries])
        top = folder.resolve()
        for mode, object_id, path in entries:
            target = folder / path
            target.parent.mkdir(parents=True, exist_ok=True)
            # Checked already; this keeps any tree from writing outside FOLDER.
            if os.path.lexists(target) or not target.parent.resolve().is_relative_to(top):
                raise Refused(f"{shell_quoted(path)} would be written outside the source, or twice")
            if mode == "120000":
                os.symlink(contents[object_id], target)
            else:
                target.write_bytes(contents[object_id])
                target.chmod(0o755 if mode == "100755" else 0o644)

    def checked_entries(self, tree):
        """TREE's entries, as tree_entries reads them; a tree that Git would not check out stops
        the release, each fault named."""
        entries, faults = tree_entries(self.blobs, tree)
        if faults:
            raise Refused("the commit's tree holds what Git would not check out, so the release would not"
                          " build what a checkout holds:" + "".join(f"\n  {fault}" for fault in faults))
        return entries

    def blobs(self, object_ids):
        """The bytes of each object, from one git cat-file."""
        wanted = list(dict.fromkeys(object_ids))
        output = self.git("cat-file", "--batch", binary=True,
                          input_bytes="".join(f"{object_id}\n" for object_id in wanted).encode())
        return batch_contents(output, wanted)


def refusal(name, mode):
    """Why Git would not check out the entry NAME, of MODE, of a tree; or None. As Git's own checks
    do (those for NTFS and HFS+ included, which it makes everywhere): no empty name, no ".", "..",
    slash or backslash, no ".git" in any spelling that some file system takes for it, and no
    .gitmodules that is a link."""
    if mode not in MODES:
        return f"has the mode {mode}, which Git does not write"
    if name in ("", ".", "..") or "/" in name or "\\" in name:
        return "is a name that Git refuses"
    folded = IGNORED_IN_NAMES.sub("", name).lower()
    if folded.rstrip(" .") == ".git" or folded == "git~1":
        return "is a name that Git keeps for its own folder"
    if mode == "120000" and (folded.rstrip(" .") == ".gitmodules" or folded == "gitmod~1"):
        return "is a link where Git takes a file of its own"
    return None


def tree_entries(tree_objects, tree):
    """TREE's files, links and submodules as (mode, object id, path), and its faults: read one
    folder at a time from the raw objects that TREE_OBJECTS(ids) gives, so that what a checkout
    would refuse (a name twice in one folder, as a link and a folder, say) is seen, not merged."""
    entries, faults, level = [], [], [(tree, "")]
    size = len(tree) // 2
    while level:
        contents = tree_objects([object_id for object_id, _ in level])
        below = []
        for object_id, prefix in level:
            data, at, names = contents[object_id], 0, set()
            while at < len(data):
                space = data.find(b" ", at)
                end = data.find(b"\0", space + 1)
                if space < 0 or end < 0 or end + 1 + size > len(data):
                    faults.append(f"{shell_quoted(prefix or '/')} is a tree that cannot be read")
                    break
                mode, name = data[at:space].decode(errors="replace"), os.fsdecode(data[space + 1:end])
                entry, at = data[end + 1:end + 1 + size].hex(), end + 1 + size
                path = prefix + name
                why = refusal(name, mode) or ("is named twice in its folder" if name in names else None)
                names.add(name)
                if why:
                    faults.append(f"{shell_quoted(path)} {why}")
                elif mode == "40000":
                    below.append((entry, path + "/"))
                else:
                    entries.append((mode, entry, path))
        level = below
    return entries, faults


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
    in. A checkout that Git will not read (another user's), or whose work tree Git takes to be
    another folder, is refused: its changes cannot be seen."""
    has_git = os.path.lexists(os.path.join(project_dir, ".git"))
    if toplevel is not None:
        if os.path.samefile(toplevel, project_dir):
            return True
        if has_git:
            raise Refused(f"Git takes {shell_quoted(toplevel)} for the work tree of the checkout at"
                          f" {shell_quoted(os.fspath(project_dir))} (its core.worktree, or a .git that leads"
                          " elsewhere), so the release could not tell this folder's changes: unset it")
        return False
    if has_git:
        raise Refused(f"git cannot read this checkout: {git_error}")
    return False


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
            faults.append(f"{shell_quoted(name)} is a link to {shell_quoted(target)}, which leads out of the source")
        elif not reached.exists():
            faults.append(f"{shell_quoted(name)} is a link to {shell_quoted(target)}, which the source does not hold")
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
