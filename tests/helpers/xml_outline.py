#!/usr/bin/env python3
"""Prints an XML file's elements as an indented outline: {namespace}name, attributes, text.

Usage: xml_outline.py XML_FILE
"""
import sys
import xml.etree.ElementTree as ElementTree


def outline(element, depth=0):
    attributes = "".join(f" {key}={value}" for key, value in element.attrib.items())
    text = f' "{element.text.strip()}"' if element.text and element.text.strip() else ""
    yield f"{'  ' * depth}{element.tag}{attributes}{text}"
    for child in element:
        yield from outline(child, depth + 1)


if __name__ == "__main__":
    print("\n".join(outline(ElementTree.parse(sys.argv[1]).getroot())))
