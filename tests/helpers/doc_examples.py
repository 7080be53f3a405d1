#!/usr/bin/env python3
"""Usage: doc_examples.py FILE SECTION LANGUAGE [INDEX]

Prints the code blocks fenced as LANGUAGE in the section "## SECTION" of the Markdown FILE, where
the tests run them so that the documents cannot drift from what they describe: all of them, or
the one at INDEX (from 0). A block inside a list item is printed without its indentation.
"""
import re
import sys

# Where the README shows how to use the command on Windows.
WINDOWS_USE = "Install and use on Windows"


def examples(path, section, language):
    with open(path, encoding="utf-8") as file:
        text = file.read()
    body = re.search(rf"^## {re.escape(section)}\n(.*?)(?=^## |\Z)", text, re.M | re.S).group(1)
    blocks = re.findall(rf"^( *)```{re.escape(language)}\n(.*?)^\1```$", body, re.M | re.S)
    return [re.sub(rf"^{indent}", "", block, flags=re.M) for indent, block in blocks]


if __name__ == "__main__":
    found = examples(*sys.argv[1:4])
    print("".join(found if len(sys.argv) < 5 else [found[int(sys.argv[4])]]), end="")
