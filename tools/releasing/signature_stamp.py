"""The RFC 3161 time stamp of a detached CMS signature, as RFC 3161's Appendix A places it and as
Authenticode carries one: the signature time-stamp token of the SignerInfo's signature value, in
the SignerInfo's unsigned attribute id-aa-timeStampToken. OpenSSL asks for and verifies tokens
but does not place one, so the DER is read and written here: only the few tags on the way."""
import calendar
import time

from .report import Refused

# id-aa-timeStampToken, 1.2.840.113549.1.9.16.2.14, id-signedData and id-data, as DER writes each OID.
TIMESTAMP_TOKEN = bytes.fromhex("060b2a864886f70d010910020e")
SIGNED_DATA, DATA = bytes.fromhex("06092a864886f70d010702"), bytes.fromhex("06092a864886f70d010701")
INTEGER, OCTET_STRING, OID, SEQUENCE, SET, GENERALIZED_TIME = 0x02, 0x04, 0x06, 0x30, 0x31, 0x18
# SignedData's [0] EXPLICIT in ContentInfo and its [0] IMPLICIT certificates; SignerInfo's [1]
# IMPLICIT unsigned attributes; TSTInfo's [0] EXPLICIT eContent.
EXPLICIT_0, CERTIFICATES, UNSIGNED_ATTRIBUTES = 0xA0, 0xA0, 0xA1
# The SignedData and SignerInfo that `openssl cms -sign -binary -noattr` writes, detached, with the
# signer's certificates: version, digestAlgorithms, encapContentInfo, certificates, signerInfos;
# version, sid (issuer and serial number), digestAlgorithm, signatureAlgorithm, signature.
SIGNED_DATA_SHAPE = (INTEGER, SET, SEQUENCE, CERTIFICATES, SET)
SIGNER_INFO_SHAPE = (INTEGER, SEQUENCE, SEQUENCE, SEQUENCE, OCTET_STRING)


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
        if after > end:
            raise Malformed("a DER element longer than what holds it")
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


def shaped(data, shape, problem):
    """The elements inside DATA, whose tags must be SHAPE's, in order; else refused as PROBLEM."""
    found = children(data)
    if tuple(part[0] for part in found) != shape:
        raise Malformed(problem)
    return found


def signer_info(signature):
    """The one SignerInfo of a detached ContentInfo of SignedData, as the release signs: that
    shape alone, so that no other is read as unstamped."""
    other = "its ContentInfo is of another shape"
    content_type, explicit = shaped(whole(signature), (OID, EXPLICIT_0), other)
    (signed_data,) = shaped(explicit, (SEQUENCE,), other)
    _, _, content, _, signer_infos = shaped(signed_data, SIGNED_DATA_SHAPE,
                                            "its SignedData is of another shape")
    if content_type != SIGNED_DATA or children(content) != [DATA]:
        raise Malformed("not a detached signature")
    (info,) = shaped(signer_infos, (SEQUENCE,), "not a signature by one signer")
    return info


def signer_parts(signature):
    """The SignerInfo's elements: SIGNER_INFO_SHAPE's, then perhaps its unsigned attributes."""
    info = signer_info(signature)
    stamped = len(children(info)) > len(SIGNER_INFO_SHAPE)
    return shaped(info, SIGNER_INFO_SHAPE + ((UNSIGNED_ATTRIBUTES,) if stamped else ()),
                  "its SignerInfo is of another shape")


def signature_value(signature):
    """The bytes of the SignerInfo's signature value, which the token's message imprint hashes."""
    value = signer_parts(signature)[len(SIGNER_INFO_SHAPE) - 1]
    _, start, end = element(value)
    return value[start:end]


def token(signature):
    """The time-stamp token in the SignerInfo's unsigned attributes, or None where it has none:
    they hold one attribute, id-aa-timeStampToken, of one token, or the signature is refused."""
    parts = signer_parts(signature)
    if len(parts) == len(SIGNER_INFO_SHAPE):
        return None
    not_one = "its unsigned attributes are not one time stamp"
    (attribute,) = shaped(parts[-1], (SEQUENCE,), not_one)
    attribute_type, values = shaped(attribute, (OID, SET), not_one)
    if attribute_type != TIMESTAMP_TOKEN:
        raise Malformed(not_one)
    (stamp,) = shaped(values, (SEQUENCE,), not_one)
    return stamp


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


def child(data, number):
    """The element NUMBER (from 0) inside DATA, a time stamp's, which the server shapes."""
    found = children(data)
    if number >= len(found):
        raise Malformed("a time stamp without its content")
    return found[number]


def stamped_time(stamp):
    """The time the token gives (its TSTInfo's genTime), in seconds since 1970."""
    signed_data = child(child(whole(stamp), 1), 0)
    content = child(child(signed_data, 2), 1)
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
