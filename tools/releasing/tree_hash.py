"""Git's tree hash of a folder's files, computed from the folder itself: the hash that a checkout
of a commit and an unpacked source archive of it share (`git rev-parse COMMIT^{tree}`), whether
or not Git or a repository is at hand."""
import hashlib
import os
import stat

from .report import Refused


def git_object(kind, data):
    return hashlib.sha1(b"%s %d\0" % (kind, len(data)) + data).digest()


def tree_entries(folder, leave_out):
    """(name, mode, object id) of each entry Git would hold; a folder with no files is none."""
    entries = []
    with os.scandir(folder) as listing:
        for entry in listing:
            if entry.name in leave_out:
                continue
            name = os.fsencode(entry.name)
            status = entry.stat(follow_symlinks=False)
            if stat.S_ISLNK(status.st_mode):
                entries.append((name, b"120000", git_object(b"blob", os.fsencode(os.readlink(entry.path)))))
            elif stat.S_ISDIR(status.st_mode):
                inner = tree_entries(entry.path, ())
                if inner:
                    entries.append((name, b"40000", git_object(b"tree", tree_bytes(inner))))
            elif stat.S_ISREG(status.st_mode):
                # Git keeps one bit of a file's mode: whether its owner may run it.
                mode = b"100755" if status.st_mode & stat.S_IXUSR else b"100644"
                with open(entry.path, "rb") as file:
                    entries.append((name, mode, git_object(b"blob", file.read())))
            else:
                raise Refused(f"{entry.path}: neither a file, a folder nor a link, which Git cannot hold")
    return entries


def tree_bytes(entries):
    # Git orders a tree's entries by name, a folder's as if it ended in "/".
    ordered = sorted(entries, key=lambda entry: entry[0] + (b"/" if entry[1] == b"40000" else b""))
    return b"".join(b"%s %s\0%s" % (mode, name, object_id) for name, mode, object_id in ordered)


def tree_hash(folder, leave_out=()):
    """The hex tree hash of FOLDER's files, less the top-level names in LEAVE_OUT."""
    return git_object(b"tree", tree_bytes(tree_entries(folder, set(leave_out)))).hex()
