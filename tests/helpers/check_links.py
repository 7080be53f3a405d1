#!/usr/bin/env python3
"""Usage: check_links.py MARKDOWN...

Prints each relative link in the Markdown files that names no file, or no heading of the file
it names (as GitHub makes a heading's anchor), one line each as FILE: TARGET; then "checked" if
there were none, and exits 1 otherwise. Links to other sites and links inside code are not read.
"""
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def prose(path):
    """The file's text outside fenced code blocks and code spans."""
    text = re.sub(r"^```.*?^```$", "", path.read_text(encoding="utf-8"), flags=re.M | re.S)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path):
    headings = re.findall(r"^#+ +(.*?) *#*$", prose(path), re.M)
    return {re.sub(r"[^\w\- ]", "", heading.lower()).replace(" ", "-") for heading in headings}


def broken(path):
    for target in LINK.findall(prose(path)):
        if re.match(r"^[a-z][a-z0-9+.-]*:", target):
            continue
        file, _, anchor = target.partition("#")
        named = (path.parent / file).resolve() if file else path
        if not named.exists() or (anchor and (not named.is_file() or anchor not in anchors(named))):
            yield f"{path}: {target}"


if __name__ == "__main__":
    found = [line for name in sys.argv[1:] for line in broken(pathlib.Path(name))]
    print("\n".join(found) if found else "checked")
    sys.exit(1 if found else 0)
