#!/usr/bin/env python3
"""Usage: readme_examples.py README LANGUAGE [INDEX]

Prints the code blocks fenced as LANGUAGE in the README's "Install and use on Windows" section,
where the tests run them so that the README cannot drift from the program: all of them, or the
one at INDEX (from 0).
"""
import re
import sys


def examples(readme, language):
    with open(readme, encoding="utf-8") as file:
        text = file.read()
    section = re.search(r"^## Install and use on Windows\n(.*?)^## ", text, re.M | re.S).group(1)
    return re.findall(rf"^```{re.escape(language)}\n(.*?)^```$", section, re.M | re.S)


if __name__ == "__main__":
    found = examples(sys.argv[1], sys.argv[2])
    print("".join(found if len(sys.argv) < 4 else [found[int(sys.argv[3])]]), end="")
