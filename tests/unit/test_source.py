"""releasing.source: a commit's tree read as Git would check it out, a table of entries each with
what Git would say of it (None where it checks it out)."""
import unittest

from releasing.source import inert_settings, refusal, tree_entries

FILE, FOLDER, LINK = "100644", "40000", "120000"
TWICE = "is named twice in its folder"
REFUSED = "is a name that Git refuses"
GITS = "is a name that Git keeps for its own folder"


class Refusal(unittest.TestCase):
    def test_table(self):
        rows = [
            (("README", FILE), None),
            (("run", "100755"), None),
            (("vendor", "160000"), None),
            ((".gitignore", FILE), None),
            ((".gitmodules", FILE), None),
            (("git", FOLDER), None),
            ((".github", FOLDER), None),
            (("", FILE), REFUSED),
            ((".", FOLDER), REFUSED),
            (("..", FOLDER), REFUSED),
            (("a/b", FILE), REFUSED),
            (("a\\b", FILE), REFUSED),
            ((".git", FOLDER), GITS),
            ((".git", FILE), GITS),
            ((".GiT", FOLDER), GITS),
            ((".git.", FOLDER), GITS),
            ((".git . ", FOLDER), GITS),
            (("GIT~1", FOLDER), GITS),
            ((".g\u200cit", FOLDER), GITS),
            (("\ufeff.git", FOLDER), GITS),
            ((".gitmodules", LINK), "is a link where Git takes a file of its own"),
            (("GITMOD~1", LINK), "is a link where Git takes a file of its own"),
            (("notes", "100664"), "has the mode 100664, which Git does not write"),
            (("notes", "040000"), "has the mode 040000, which Git does not write"),
        ]
        for arguments, expected in rows:
            with self.subTest(arguments=arguments):
                self.assertEqual(refusal(*arguments), expected)


def raw(*entries):
    """A tree object's bytes, of (mode, name, id) entries, in the order given."""
    return b"".join(mode.encode() + b" " + name.encode() + b"\0" + bytes.fromhex(object_id)
                    for mode, name, object_id in entries)


class TreeEntries(unittest.TestCase):
    def test_table(self):
        root, sub, blob = "1" * 40, "2" * 40, "3" * 40
        rows = [
            ({root: raw((FILE, "a", blob), (FOLDER, "d", sub)), sub: raw((LINK, "l", blob))},
             ([(FILE, blob, "a"), (LINK, blob, "d/l")], [])),
            ({root: raw((LINK, "zz", blob), (FOLDER, "zz", sub)), sub: raw((FILE, "x", blob))},
             ([(LINK, blob, "zz")], [f"zz {TWICE}"])),
            ({root: raw((FOLDER, "d", sub)), sub: raw((FOLDER, "..", root))},
             ([], [f"d/.. {REFUSED}"])),
            ({root: raw((FILE, "a", blob))[:-3]}, ([], ["/ is a tree that cannot be read"])),
            ({root: raw((FILE, "a b\n", blob))}, ([(FILE, blob, "a b\n")], [])),
            ({root: raw((FILE, "a\nb", blob), (FILE, "a\nb", blob))}, ([(FILE, blob, "a\nb")], [f"$'a\\nb' {TWICE}"])),
        ]
        for objects, expected in rows:
            with self.subTest(objects=objects):
                self.assertEqual(tree_entries(lambda ids: {i: objects[i] for i in ids}, root), expected)


class InertSettings(unittest.TestCase):
    def test_table(self):
        always = {"core.fsmonitor": "false", "core.hooksPath": "/dev/null"}
        rows = [
            ([], always),
            (["user.name", "core.autocrlf", "filter.lfs.required"], {**always, "filter.lfs.required": "false"}),
            (["filter.Marked.clean", "filter.marked.smudge", "filter.x.process", "diff.pdf.textconv", "diff.external",
              "core.pager", "pager.log", "credential.https://example.org.helper", "gpg.ssh.program"],
             {**always, **{name: "" for name in ["filter.Marked.clean", "filter.marked.smudge", "filter.x.process",
                                                 "diff.pdf.textconv", "diff.external", "core.pager", "pager.log",
                                                 "credential.https://example.org.helper", "gpg.ssh.program"]}}),
        ]
        for names, expected in rows:
            with self.subTest(names=names):
                self.assertEqual(inert_settings(names), expected)
