#!/usr/bin/env python3
"""Usage: node_engines.py LOCK NODE_VERSION...

Prints each package that npm installs from the lock file LOCK (its optional ones left out) whose
engines.node range, as npm reads it, leaves out one of the Node.js versions, as PACKAGE RANGE
VERSION; then "checked" if none does, and exits 1 otherwise.
"""
import json
import re
import sys


def version(text):
    parts = [int(part) for part in text.split(".") if part.isdigit()]
    return tuple(parts + [0] * (3 - len(parts)))


def comparator_holds(comparator, node):
    op, text = re.fullmatch(r"(>=|<=|>|<|=|\^|~)?v?([\dx*.]*)", comparator).groups()
    if text in ("", "*", "x"):
        return True
    given = len(text.split("."))
    low = version(text)
    if op in (None, "=") and given < 3 or op in ("^", "~"):
        # An X-range, a caret or a tilde: from the version up to the next of its first part that
        # is not zero (caret), of the part after the first (tilde), or of its last part given.
        at = (next((i for i, part in enumerate(low) if part), 2) if op == "^"
              else min(1, given - 1) if op == "~" else given - 1)
        high = low[:at] + (low[at] + 1,) + (0,) * (2 - at)
        return low <= node < high
    return {None: node == low, "=": node == low, ">=": node >= low, "<=": node <= low,
            ">": node > low, "<": node < low}[op]


def satisfies(node_range, node):
    """npm's range: alternatives split by ||, each a set of comparators that must all hold."""
    alternatives = [re.sub(r"(>=|<=|>|<|=|\^|~)\s+", r"\1", part).split() for part in node_range.split("||")]
    return any(all(comparator_holds(c, node) for c in comparators) for comparators in alternatives)


if __name__ == "__main__":
    packages = json.load(open(sys.argv[1]))["packages"]
    found = [f"{name} {package['engines']['node']} {wanted}"
             for name, package in sorted(packages.items())
             if name and not package.get("optional") and "node" in package.get("engines", {})
             for wanted in sys.argv[2:] if not satisfies(package["engines"]["node"], version(wanted))]
    print("\n".join(found) if found else "checked")
    sys.exit(1 if found else 0)
