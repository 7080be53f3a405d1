#!/usr/bin/env python3
"""Usage: changelog.py notes CHANGELOG VERSION
       changelog.py debian CHANGELOG VERSION MAINTAINER [--date YYYY-MM-DD] [--snapshot SNAPSHOT]

Reads CHANGELOG, a Markdown file in the "Keep a Changelog" shape ("## [VERSION] - YYYY-MM-DD"
sections, newest first), and prints either VERSION's section as it stands (the release's notes)
or the Debian changelog of every version up to and including VERSION, newest first. --date gives
VERSION's entry the date that the build gives the release, in place of its section's. --snapshot
puts first an entry for SNAPSHOT, a build after VERSION, of the Unreleased section's changes,
dated --date. A version with no section is an error that names it.
"""
import datetime
import email.utils
import re
import sys
import textwrap

HEADING = re.compile(r"^## \[([^\]]+)\](?: - (\d{4}-\d{2}-\d{2}))?[ \t]*$", re.M)
# Debian's changelog lines are read on 80-column terminals.
WIDTH = 80


class ChangelogError(Exception):
    pass


def sections(text):
    """Every section as (version, date or None, body), in the file's order, newest first."""
    headings = list(HEADING.finditer(text))
    found = []
    for heading, following in zip(headings, headings[1:] + [None]):
        end = following.start() if following else len(text)
        # A link reference list ends the file: it belongs to no section.
        body = re.split(r"^\[[^\]]+\]: ", text[heading.end():end], maxsplit=1, flags=re.M)[0]
        found.append((heading.group(1), heading.group(2), body.strip("\n")))
    return found


def section(text, version):
    """VERSION's section, without its heading, or None where the changelog has none."""
    for name, _, body in sections(text):
        if name == version:
            return body
    return None


def items(body):
    """The section's list items, each joined into one line, links reduced to their text."""
    found = []
    for line in body.splitlines():
        if re.match(r"^[-*] ", line):
            found.append(line[2:].strip())
        elif found and line.startswith("  ") and line.strip():
            found[-1] += " " + line.strip()
        elif not line.strip() or line.startswith("#"):
            continue
        else:
            raise ChangelogError(f"a line that is no list item: {line!r}")
    return [re.sub(r"\[([^\]]+)\]\([^)]*\)", r"\1", item) for item in found]


def debian_date(day):
    """DAY (YYYY-MM-DD) as Debian's changelog writes a date: RFC 2822, at midnight UTC."""
    moment = datetime.datetime.strptime(day, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    return email.utils.format_datetime(moment)


def debian(text, version, maintainer, date=None, snapshot=None):
    """The Debian changelog of the package, VERSION's entry first, or with SNAPSHOT that of the
    unreleased changes, as SNAPSHOT."""
    released = [entry for entry in sections(text) if entry[0] != "Unreleased"]
    names = [name for name, _, _ in released]
    if version not in names:
        raise ChangelogError(f"the changelog has no section for version {version}")
    chosen = released[names.index(version):]
    if snapshot:
        chosen.insert(0, (snapshot, date, section(text, "Unreleased") or ""))
    elif date:
        chosen[0] = (version, date, chosen[0][2])
    entries = []
    for name, day, body in chosen:
        if not day:
            raise ChangelogError(f"the section for version {name} has no date")
        changes = items(body)
        if not changes:
            raise ChangelogError(f"the section for version {name} lists no changes")
        lines = [f"computername ({name}) unstable; urgency=medium", ""]
        for change in changes:
            lines += textwrap.wrap(change, WIDTH, initial_indent="  * ", subsequent_indent="    ",
                                   break_long_words=False, break_on_hyphens=False)
        lines += ["", f" -- {maintainer}  {debian_date(day)}"]
        entries.append("\n".join(lines) + "\n")
    return "\n".join(entries)


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "notes":
        with open(arguments[1], encoding="utf-8") as file:
            body = section(file.read(), arguments[2])
        if body is None:
            raise ChangelogError(f"{arguments[1]} has no section for version {arguments[2]}")
        print(body)
    elif len(arguments) in (4, 6, 8) and arguments[0] == "debian":
        options = dict(zip(arguments[4::2], arguments[5::2]))
        if not set(options) <= {"--date", "--snapshot"} or len(options) * 2 != len(arguments) - 4:
            raise ChangelogError(__doc__.strip())
        with open(arguments[1], encoding="utf-8") as file:
            text = file.read()
        sys.stdout.write(debian(text, arguments[2], arguments[3], options.get("--date"), options.get("--snapshot")))
    else:
        raise ChangelogError(__doc__.strip())


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (ChangelogError, OSError, ValueError) as error:
        sys.exit(f"changelog.py: {error}")
