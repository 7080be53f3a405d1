#!/usr/bin/env python3
"""Reads what binutils does not show plainly in a PE image.

Usage:
  pe_image.py resources PE_FILE OUT_DIR
      Writes each resource to OUT_DIR/TYPE-NAME-LANGUAGE and prints those names, one a line.
      Named (string) types and names are given by their text.
  pe_image.py sections PE_FILE
      Prints each section's name and its memory access, as in ".text r-x".
  pe_image.py imports PE_FILE
      Prints each imported function as "DLL FUNCTION" (or "DLL #ORDINAL"), one a line.
  pe_image.py protections PE_FILE
      Prints the loader protections that the image asks for, one a line, as in "NX_COMPAT".
  pe_image.py version PE_FILE
      Prints the version resource as Windows' version API reads it: "Translation LANG CODEPAGE"
      (the first entry, in hex), "Tables NAME..." (the string tables there are), then each string
      of the table that the translation names, as "NAME: VALUE".
"""
import pathlib
import struct
import sys

IMPORT_DIRECTORY, RESOURCE_DIRECTORY, DEBUG_DIRECTORY = 1, 2, 6
DLL_CHARACTERISTICS = {
    0x0020: "HIGH_ENTROPY_VA",
    0x0040: "DYNAMIC_BASE",
    0x0100: "NX_COMPAT",
    0x4000: "GUARD_CF",
}
# The debug directory entry that carries the extended DLL characteristics, and its CET bit.
DEBUG_TYPE_EX_DLLCHARACTERISTICS, EX_DLLCHARACTERISTICS_CET_COMPAT = 20, 0x01
SECTION_EXECUTE, SECTION_READ, SECTION_WRITE = 0x20000000, 0x40000000, 0x80000000


def sections(image):
    """(name, virtual address, virtual size, file offset, characteristics) of each section, and
    the offset of the data directories."""
    (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe_offset : pe_offset + 4] != b"PE\0\0":
        raise SystemExit("not a PE image")
    section_count, _, _, _, optional_size = struct.unpack_from("<HIIIH", image, pe_offset + 6)
    optional = pe_offset + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    table = optional + optional_size
    found = []
    for index in range(section_count):
        header = table + 40 * index
        name = image[header : header + 8].rstrip(b"\0").decode("ascii")
        size, address, _, offset = struct.unpack_from("<IIII", image, header + 8)
        (characteristics,) = struct.unpack_from("<I", image, header + 36)
        found.append((name, address, size, offset, characteristics))
    return found, directories


def file_offset(found, rva):
    for _, address, size, offset, _ in found:
        if address <= rva < address + size:
            return rva - address + offset
    raise SystemExit(f"RVA {rva:#x} is in no section")


def imports(image):
    """(DLL, function) for each function the PE32+ image imports; "#N" for one by ordinal."""
    found, directories = sections(image)
    (table_rva,) = struct.unpack_from("<I", image, directories + 8 * IMPORT_DIRECTORY)
    if not table_rva:
        return

    def text_at(rva):
        start = file_offset(found, rva)
        return image[start : image.index(b"\0", start)].decode("ascii")

    descriptor = file_offset(found, table_rva)
    while True:
        lookup_rva, _, _, name_rva, address_rva = struct.unpack_from("<IIIII", image, descriptor)
        if not name_rva:
            return
        dll = text_at(name_rva)
        thunk = file_offset(found, lookup_rva or address_rva)
        while (entry := struct.unpack_from("<Q", image, thunk)[0]) != 0:
            yield dll, f"#{entry & 0xFFFF}" if entry >> 63 else text_at((entry & 0x7FFFFFFF) + 2)
            thunk += 8
        descriptor += 20


def protections(image):
    """The DLL characteristics of the PE32+ image that protect it, and CET_COMPAT."""
    found, directories = sections(image)
    (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
    # After the signature and the file header, at offset 70 of the optional header.
    (characteristics,) = struct.unpack_from("<H", image, pe_offset + 24 + 70)
    names = {name for bit, name in DLL_CHARACTERISTICS.items() if characteristics & bit}
    debug_rva, debug_size = struct.unpack_from("<II", image, directories + 8 * DEBUG_DIRECTORY)
    if debug_rva:
        table = file_offset(found, debug_rva)
        for entry in range(table, table + debug_size, 28):
            kind, size, _, pointer = struct.unpack_from("<IIII", image, entry + 12)
            if kind == DEBUG_TYPE_EX_DLLCHARACTERISTICS and size >= 4:
                (extended,) = struct.unpack_from("<I", image, pointer)
                if extended & EX_DLLCHARACTERISTICS_CET_COMPAT:
                    names.add("CET_COMPAT")
    return names


def resources(image):
    found, directories = sections(image)

    root_rva, _ = struct.unpack_from("<II", image, directories + 8 * RESOURCE_DIRECTORY)
    root = file_offset(found, root_rva)

    def label(entry_id):
        if entry_id & 0x80000000:
            at = root + (entry_id & 0x7FFFFFFF)
            (length,) = struct.unpack_from("<H", image, at)
            return image[at + 2 : at + 2 + 2 * length].decode("utf-16-le")
        return str(entry_id)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, root + directory + 12)
        for index in range(named + numbered):
            yield struct.unpack_from("<II", image, root + directory + 16 + 8 * index)

    for kind, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for language, leaf in entries(languages & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", image, root + leaf)
                start = file_offset(found, data_rva)
                yield label(kind), label(name), language, image[start : start + size]


def version_nodes(data, offset, end):
    """(key, type, value, children) of each VS_VERSIONINFO-style node from offset to end: a
    length, a value length (in characters for text), a type, a NUL-ended UTF-16 key, then the
    value and the children, each aligned on 32 bits."""
    align = lambda at: (at + 3) & ~3  # noqa: E731
    while offset < end:
        length, value_length, kind = struct.unpack_from("<HHH", data, offset)
        if not length:
            return
        key_end = offset + 6
        while data[key_end : key_end + 2] != b"\0\0":
            key_end += 2
        value_start = align(key_end + 2)
        value_end = value_start + (2 * value_length if kind == 1 else value_length)
        children = list(version_nodes(data, align(value_end), offset + length))
        yield data[offset + 6 : key_end].decode("utf-16-le"), kind, data[value_start:value_end], children
        offset = align(offset + length)


def print_version(pe_file):
    body = next(body for kind, _, _, body in resources(pathlib.Path(pe_file).read_bytes()) if kind == "16")
    ((_, _, _, blocks),) = version_nodes(body, 0, len(body))
    blocks = {key: children for key, _, _, children in blocks}
    translation = next(value for key, _, value, _ in blocks["VarFileInfo"] if key == "Translation")
    language, code_page = struct.unpack_from("<HH", translation)
    print(f"Translation {language:04x} {code_page:04x}")
    # The version API asks for \StringFileInfo\LLLLCCCC\NAME, built from the translation.
    tables = {key.lower(): strings for key, _, _, strings in blocks["StringFileInfo"]}
    print("Tables", *sorted(tables))
    for key, _, value, _ in tables.get(f"{language:04x}{code_page:04x}", []):
        print(f"{key}: {value.decode('utf-16-le').rstrip(chr(0))}")


def write_resources(pe_file, out_dir):
    out = pathlib.Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    for kind, name, language, body in resources(pathlib.Path(pe_file).read_bytes()):
        file_name = f"{kind}-{name}-{language}"
        (out / file_name).write_bytes(body)
        print(file_name)


def print_sections(pe_file):
    found, _ = sections(pathlib.Path(pe_file).read_bytes())
    for name, _, _, _, flags in found:
        access = "".join(
            letter if flags & bit else "-"
            for letter, bit in (("r", SECTION_READ), ("w", SECTION_WRITE), ("x", SECTION_EXECUTE))
        )
        print(name, access)


def print_imports(pe_file):
    for dll, function in imports(pathlib.Path(pe_file).read_bytes()):
        print(dll, function)


def print_protections(pe_file):
    print("\n".join(sorted(protections(pathlib.Path(pe_file).read_bytes()))))


if __name__ == "__main__":
    commands = {
        "resources": write_resources,
        "sections": print_sections,
        "imports": print_imports,
        "protections": print_protections,
        "version": print_version,
    }
    commands[sys.argv[1]](*sys.argv[2:])
