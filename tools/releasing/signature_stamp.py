"""The RFC 3161 time stamp of a detached CMS signature, as RFC 3161's Appendix A places it and as
Authenticode carries one: the signature time-stamp token of the SignerInfo's signature value, in
the SignerInfo's unsigned attribute id-aa-timeStampToken. OpenSSL asks for and verifies tokens
but does not place one, so the DER is read and written here: only the few tags on the way."""
import calendar
import time

from .report import Refused

# id-aa-timeStampToken, 1.2.840.113549.1.9.16.2.14, as DER writes the OID.
TIMESTAMP_TOKEN = bytes.fromhex("060b2a864886f70d010910020e")
SEQUENCE, SET, OCTET_STRING, GENERALIZED_TIME = 0x30, 0x31, 0x04, 0x18
# SignedData's [0] EXPLICIT in ContentInfo; SignerInfo's [0] IMPLICIT signed and [1] IMPLICIT
# unsigned attributes; TSTInfo's [0] EXPLICIT eContent.
EXPLICIT_0, SIGNED_ATTRIBUTES, UNSIGNED_ATTRIBUTES = 0xA0, 0xA0, 0xA1


class Malformed(Refused):
    """DER that is not the CMS signature or token expected."""


def element(data, at=0):
    """(tag, start of its content, end) of the DER element at AT: one tag byte, as every element
    on the way has."""
    if at + 2 > len(data) or data[at] & 0x1F == 0x1F:
        raise Malformed("not DER that a signature holds")
    tag, length, start = data[at], data[at + 1], at + 2
    if length & 0x80:
        count = length & 0x7F
        if not 0 < count <= 4 or start + count > len(data):
            raise Malformed("a DER length that is not one")
        length, start = int.from_bytes(data[start:start + count], "big"), start + count
    if start + length > len(data):
        raise Malformed("a DER element longer than what holds it")
    return tag, start, start + length


def children(data):
    """The elements inside the constructed element DATA, each as its bytes."""
    _, at, end = element(data)
    found = []
    while at < end:
        _, _, after = element(data, at)
        found.append(data[at:after])
        at = after
    return found


def encoded(tag, content):
    length = len(content)
    if length < 0x80:
        return bytes([tag, length]) + content
    size = length.to_bytes((length.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + content


def whole(data):
    """DATA, which must be one element and nothing after it."""
    if element(data)[2] != len(data):
        raise Malformed("bytes after the signature's end")
    return data


def signer_info(signature):
    """The one SignerInfo of a detached ContentInfo of SignedData."""
    signed_data = children(children(whole(signature))[1])[0]
    signer_infos = children(signed_data)[-1]
    infos = children(signer_infos)
    if element(signer_infos)[0] != SET or len(infos) != 1 or element(infos[0])[0] != SEQUENCE:
        raise Malformed("not a signature by one signer")
    return infos[0]


def signature_value(signature):
    """The bytes of the SignerInfo's signature value, which the token's message imprint hashes."""
    parts = children(signer_info(signature))
    # version, sid, digestAlgorithm, [signedAttrs], signatureAlgorithm, signature, [unsignedAttrs]
    at = 5 if element(parts[3])[0] == SIGNED_ATTRIBUTES else 4
    if len(parts) <= at or element(parts[at])[0] != OCTET_STRING:
        raise Malformed("a SignerInfo without its signature value")
    _, start, end = element(parts[at])
    return parts[at][start:end]


def token(signature):
    """The time-stamp token in the SignerInfo's unsigned attributes, or None."""
    last = children(signer_info(signature))[-1]
    if element(last)[0] != UNSIGNED_ATTRIBUTES:
        return None
    tokens = [value for attribute in children(last) if (parts := children(attribute))[0] == TIMESTAMP_TOKEN
              for value in children(parts[1])]
    if len(tokens) > 1:
        raise Malformed("more than one time stamp")
    return tokens[0] if tokens else None


def with_token(signature, stamp):
    """SIGNATURE with the token STAMP as its SignerInfo's one unsigned attribute."""
    parts = children(signer_info(signature))
    if element(parts[-1])[0] == UNSIGNED_ATTRIBUTES:
        raise Malformed("the signature carries unsigned attributes already")
    attribute = encoded(SEQUENCE, TIMESTAMP_TOKEN + encoded(SET, whole(stamp)))
    # Each element on the way to the SignerInfo made again, around its new length.
    outer = children(signature)
    explicit = children(outer[1])
    signed_data = children(explicit[0])
    info = encoded(SEQUENCE, b"".join(parts) + encoded(UNSIGNED_ATTRIBUTES, attribute))
    signed_data[-1] = encoded(SET, info)
    explicit[0] = encoded(SEQUENCE, b"".join(signed_data))
    outer[1] = encoded(EXPLICIT_0, b"".join(explicit))
    return encoded(SEQUENCE, b"".join(outer))


def stamped_time(stamp):
    """The time the token gives (its TSTInfo's genTime), in seconds since 1970."""
    signed_data = children(children(whole(stamp))[1])[0]
    content = children(children(signed_data)[2])[1]
    _, start, end = element(content)
    info = content[start:end]
    if element(content)[0] != EXPLICIT_0 or element(info)[0] != OCTET_STRING:
        raise Malformed("a time stamp without its content")
    _, start, end = element(info)
    fields = children(info[start:end])
    if len(fields) < 5 or element(fields[4])[0] != GENERALIZED_TIME:
        raise Malformed("a time stamp without its time")
    _, start, end = element(fields[4])
    given = fields[4][start:end].decode("ascii", errors="replace")
    try:
        # YYYYMMDDHHMMSS, perhaps a fraction of a second, then Z.
        return calendar.timegm(time.strptime(given[:14], "%Y%m%d%H%M%S"))
    except ValueError:
        raise Malformed(f"a time stamp whose time is not one: {given!r}") from None
