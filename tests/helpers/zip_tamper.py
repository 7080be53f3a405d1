"""A change to a zip that only a reader of its local headers sees, for the tamper rows of the
release's check (helpers/tamper_release.py, on a real release; unit/test_check.py, on fixtures)."""

import struct
import zlib


def hide_a_local_entry(path, name, data):
    """A local entry for NAME, stored, put in the zip at PATH after its last one, where its
    central directory does not name it: unzip -t finds nothing wrong, and a reader that streams
    local headers unpacks it."""
    raw = path.read_bytes()
    end = raw.rindex(b"PK\5\6")
    (start,) = struct.unpack_from("<I", raw, end + 16)
    header = struct.pack("<4sHHHHHIIIHH", b"PK\3\4", 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                         len(name), 0) + name.encode() + data
    moved = bytearray(raw[:start] + header + raw[start:])
    struct.pack_into("<I", moved, end + len(header) + 16, start + len(header))
    path.write_bytes(bytes(moved))
