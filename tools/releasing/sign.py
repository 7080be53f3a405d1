"""Authenticode signatures, SHA-256, dated by SOURCE_DATE_EPOCH so that the bytes stay the same
unless a time-stamping server adds the time it was signed. With a server, each try is bounded
and a failed one tried again. Before anything is built, the signing inputs are checked as
signing will use them: the certificate, its key and chain, the passphrase, the server."""
import calendar
import dataclasses
import os
import re
import time

from . import signature_stamp
from .facts import SIGNING_TOOLS, SUMS, SUMS_SIGNATURE, TIMESTAMP_TOOLS
from .processes import Failed
from .report import Refused
from .settings import shown_value, utc

TRIES = 3
TRY_SECONDS = 60
# What OpenSSL reads of a passphrase, at the most.
PASSPHRASE_BYTES = 1023
# How long the time-stamping server may take to answer.
TIMESTAMP_CONNECT_SECONDS, TIMESTAMP_SECONDS = 10, 30
SYSTEM_TRUSTED = "/etc/ssl/certs/ca-certificates.crt"


def sign(steps, signing, path, release_time, network):
    """PATH signed in place, where the release signs at all."""
    if signing is None:
        return
    command = ["osslsigncode", "sign", "-certs", str(signing.cert), "-key", str(signing.key)]
    if signing.passphrase:
        command += ["-readpass", str(signing.passphrase)]
    command += ["-h", "sha256", "-time", str(release_time)]
    if signing.timestamp_url:
        command += ["-ts", signing.timestamp_url]
    signed = path.with_name(path.name + ".signed")
    command += ["-in", str(path), "-out", str(signed)]
    env = {**steps.env, **network}
    tries = TRIES if signing.timestamp_url else 1
    for attempt in range(1, tries + 1):
        signed.unlink(missing_ok=True)
        try:
            steps.run("sign", command, env=env, timeout=TRY_SECONDS if signing.timestamp_url else None)
            break
        except Refused:
            if attempt == tries:
                raise
            steps.note("sign", f"failed; trying again ({attempt + 1} of {tries})")
            time.sleep(attempt * 5)
    os.replace(signed, path)


def sign_sums(steps, signing, folder, network):
    """FOLDER/SHA256SUMS.p7s, where the release signs at all: a detached CMS signature of
    SHA256SUMS by the signing key, with its certificate and those that issued it, as OpenSSL makes
    and verifies it. It carries no signed attributes, so no signing time: with an RSA key the
    same SHA256SUMS gives the same bytes. With a time-stamping server, the server's token of its
    signature value goes in as its unsigned attribute, as in the programs' signatures."""
    if signing is None:
        return
    command = ["openssl", "cms", "-sign", "-binary", "-noattr", "-md", "sha256", "-in", str(folder / SUMS),
               "-signer", str(signing.cert), "-inkey", str(signing.key), "-outform", "DER",
               "-out", str(folder / SUMS_SIGNATURE)]
    # Those that issued the certificate go with it (OpenSSL refuses the signer's own twice), from
    # the private copy of the chain, beside it.
    with open(signing.cert, "rb") as given:
        issuers = given.read().split(b"-----BEGIN CERTIFICATE-----")[2:]
    if issuers:
        chain = private_file(os.path.dirname(signing.cert), "issuers.pem",
                             b"".join(b"-----BEGIN CERTIFICATE-----" + block for block in issuers))
        command += ["-certfile", chain]
    if signing.passphrase:
        command += ["-passin", f"file:{signing.passphrase}"]
    steps.run("sign", command)
    if signing.timestamp_url:
        stamp_sums_signature(steps, signing, folder / SUMS_SIGNATURE, network)


def stamp_sums_signature(steps, signing, path, network):
    """The signature at PATH with the server's time-stamp token of its signature value (RFC 3161,
    Appendix A), checked as tools/check-release will check it; each request bounded, and a failed
    one tried again."""
    private_dir = os.path.dirname(signing.cert)
    signed = path.read_bytes()
    value = private_file(private_dir, "signature-value", signature_stamp.signature_value(signed))
    query, reply, token = (os.path.join(private_dir, name) for name in ("sums.tsq", "sums.tsr", "sums.tst"))
    steps.run("sign", ["openssl", "ts", "-query", "-data", value, "-sha256", "-cert", "-out", query])
    for attempt in range(1, TRIES + 1):
        try:
            post_timestamp_query(steps, signing.timestamp_url, query, reply, network)
            break
        except Failed as failure:
            if attempt == TRIES:
                raise Refused(f"COMPUTERNAME_TIMESTAMP_URL: {shown_value(signing.timestamp_url)} gave no time stamp"
                              f" for {SUMS_SIGNATURE}: {curl_said(failure)}") from None
            steps.note("sign", f"failed; trying again ({attempt + 1} of {TRIES})")
            time.sleep(attempt * 5)
    steps.run("sign", ["openssl", "ts", "-verify", "-in", reply, "-queryfile", query, "-CAfile", signing.trusted])
    steps.run("sign", ["openssl", "ts", "-reply", "-in", reply, "-token_out", "-out", token])
    with open(token, "rb") as stamp:
        path.write_bytes(signature_stamp.with_token(signed, stamp.read()))


def post_timestamp_query(steps, url, query, reply, network):
    """The server's reply to QUERY in REPLY, in bounded time; Failed where there is none."""
    # -q first: no .curlrc of anyone's. --globoff: the address as osslsigncode will ask it, not
    # read as a pattern of several ([1-4], {a,b}).
    steps.output("sign", ["curl", "-q", "--globoff", "--silent", "--show-error", "--fail",
                          "--connect-timeout", str(TIMESTAMP_CONNECT_SECONDS), "--max-time", str(TIMESTAMP_SECONDS),
                          "--header", "Content-Type: application/timestamp-query", "--data-binary", f"@{query}",
                          "--output", reply, url], env={**steps.env, **network})


def curl_said(failure):
    return re.sub(r"^curl: ", "", failure.errors, flags=re.MULTILINE)


@dataclasses.dataclass(frozen=True)
class Signing:
    """What signs: private copies of what was given and checked, and what signing needs."""
    cert: str  # the certificate, then those that issued it
    key: str
    passphrase: str | None  # a file holding the key's passphrase alone
    trusted: str  # the roots and issuers that signatures and time stamps are verified against
    expiry: int  # the certificate's notAfter, in seconds since 1970
    timestamp_url: str | None
    tools: tuple  # the programs signing adds, each in the Debian package of its name


def openssl(steps, *arguments, given=None, merged=False):
    """openssl with arguments (never a passphrase: those go by file), stdin given: its status
    and its output, with what it says on standard error after it where merged."""
    try:
        return 0, steps.output("sign", ["openssl", *arguments], input_bytes=given, binary=True, merged=merged)
    except Failed as failure:
        if failure.status is None:
            raise
        return failure.status, failure.output


def inputs(steps, cert, key, password_file, timestamp_url, timestamp_ca_file, caller_dir, private_dir,
           now, network=None):
    """The signing settings, checked as signing will use them; None where nothing is signed.
    Relative paths are taken from caller_dir; what is read goes into private_dir, a folder only
    this user can read. network holds the proxy variables that the time-stamp request may need."""
    if not cert and not key:
        for variable, value in (("COMPUTERNAME_SIGNING_PASSWORD_FILE", password_file),
                                ("COMPUTERNAME_TIMESTAMP_URL", timestamp_url),
                                ("COMPUTERNAME_TIMESTAMP_CA_FILE", timestamp_ca_file)):
            if value:
                raise Refused(f"{variable} is set but COMPUTERNAME_SIGNING_CERT and COMPUTERNAME_SIGNING_KEY"
                              " are not, so nothing would be signed: set them too, or unset it")
        return None
    if not cert:
        raise Refused("COMPUTERNAME_SIGNING_KEY is set but COMPUTERNAME_SIGNING_CERT is not:"
                      " set both or neither")
    if not key:
        raise Refused("COMPUTERNAME_SIGNING_CERT is set but COMPUTERNAME_SIGNING_KEY is not:"
                      " set both or neither")
    cert, key = absolute(cert, caller_dir), absolute(key, caller_dir)
    # What is checked is what signs: each read once, into the private folder.
    private_cert = private_file(private_dir, "cert.pem", read_file("COMPUTERNAME_SIGNING_CERT", cert))
    private_key = private_file(private_dir, "key.pem", read_file("COMPUTERNAME_SIGNING_KEY", key))
    passphrase = None
    if password_file:
        password_file = absolute(password_file, caller_dir)
        text = read_file("COMPUTERNAME_SIGNING_PASSWORD_FILE", password_file)
        line = one_line_passphrase(password_file, text)
        passphrase = private_file(private_dir, "passphrase", line)
    certificate = signing_certificate(steps, private_cert, cert)
    key_public = key_public_key(steps, private_key, key, passphrase)
    if certificate.public_key != key_public:
        if later_certificate_of(steps, private_cert, key_public):
            raise Refused(f"COMPUTERNAME_SIGNING_CERT: the certificate of the key in {shown_value(key)} is not the first"
                          f" in {shown_value(cert)}: put the signing certificate first, then those that issued it")
        raise Refused(f"COMPUTERNAME_SIGNING_KEY: {shown_value(key)} is not the key of the certificate in {shown_value(cert)}")
    expiry = check_certificate(certificate, cert, now)
    trusted = os.path.join(private_dir, "trusted.pem")
    with open(private_cert, "rb") as given:
        bundle = given.read()
    if os.access(SYSTEM_TRUSTED, os.R_OK):
        with open(SYSTEM_TRUSTED, "rb") as system:
            bundle += system.read()
    private_file(private_dir, "trusted.pem", bundle)
    check_chain(steps, private_cert, cert, trusted)
    tools = SIGNING_TOOLS
    if timestamp_url:
        if not re.fullmatch(r"https?://\S+", timestamp_url):
            raise Refused(f"COMPUTERNAME_TIMESTAMP_URL must be an http or https URL, not {shown_value(timestamp_url)}")
        tools += TIMESTAMP_TOOLS
        if timestamp_ca_file:
            timestamp_ca_file = absolute(timestamp_ca_file, caller_dir)
            bundle += read_file("COMPUTERNAME_TIMESTAMP_CA_FILE", timestamp_ca_file)
            private_file(private_dir, "trusted.pem", bundle)
        ask_for_a_timestamp(steps, timestamp_url, trusted, private_dir, network or {})
    return Signing(private_cert, private_key, passphrase, trusted, expiry, timestamp_url or None, tools)


def timestamp_warning(signed):
    """The warning for signatures that no server time-stamps, or None."""
    if signed is None or signed.timestamp_url:
        return None
    return ("warning: COMPUTERNAME_TIMESTAMP_URL is not set, so no signature is time-stamped: every"
            " signature stops verifying when the certificate expires"
            f" ({utc(signed.expiry, '%a %b %e %H:%M:%S UTC %Y')})")


def absolute(path, caller_dir):
    """path as the caller meant it, from the folder the caller ran the release in."""
    return path if path.startswith("/") else f"{caller_dir}/{path}"


def read_file(variable, path):
    try:
        if os.path.isfile(path) and os.access(path, os.R_OK):
            with open(path, "rb") as file:
                return file.read()
    except OSError:
        pass
    raise Refused(f"{variable}: {shown_value(path)} is not a readable file")


def private_file(private_dir, name, content):
    path = os.path.join(private_dir, name)
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOFOLLOW, 0o600)
    with os.fdopen(descriptor, "wb") as file:
        file.write(content)
    return path


def one_line_passphrase(path, text):
    """The passphrase in text, a file of one line whose final LF or CR LF is not part of it:
    OpenSSL would read the first line of more (and no more than PASSPHRASE_BYTES of it),
    osslsigncode all of them, and both stop at a NUL."""
    line = text[:-2] if text.endswith(b"\r\n") else text[:-1] if text.endswith(b"\n") else text
    if not line or b"\n" in line or b"\r" in line:
        raise Refused(f"COMPUTERNAME_SIGNING_PASSWORD_FILE: {shown_value(path)} must hold one line, the passphrase")
    if b"\0" in line:
        raise Refused(f"COMPUTERNAME_SIGNING_PASSWORD_FILE: the passphrase in {shown_value(path)} holds a NUL byte,"
                      " where the tools would cut it")
    if len(line) > PASSPHRASE_BYTES:
        raise Refused(f"COMPUTERNAME_SIGNING_PASSWORD_FILE: the passphrase in {shown_value(path)} is longer than the"
                      f" {PASSPHRASE_BYTES} bytes that OpenSSL reads")
    return line


@dataclasses.dataclass(frozen=True)
class Certificate:
    """What OpenSSL shows of the signing certificate."""
    public_key: bytes
    not_before: str
    not_after: str
    extensions: dict  # each extension asked for that it has: its name, and its lines of values


def signing_certificate(steps, private_cert, cert):
    """The facts of the given file's first certificate, read by one call: OpenSSL takes tens of
    milliseconds to start reading one."""
    status, read = openssl(steps, "x509", "-inform", "PEM", "-in", private_cert, "-noout", "-pubkey", "-startdate",
                           "-enddate", "-ext", "extendedKeyUsage,keyUsage")
    if status != 0:
        if openssl(steps, "x509", "-inform", "DER", "-in", private_cert, "-noout")[0] == 0:
            raise Refused(f"COMPUTERNAME_SIGNING_CERT: {shown_value(cert)} is a DER certificate; give it as PEM:"
                          " openssl x509 -inform DER -in CERT -out CERT.pem")
        raise Refused(f"COMPUTERNAME_SIGNING_CERT: {shown_value(cert)} holds no PEM certificate")
    end = b"-----END PUBLIC KEY-----\n"
    public_key, _, shown = read.partition(end)
    dates, extensions, name = {}, {}, None
    for line in shown.decode(errors="replace").splitlines():
        if line.startswith(("notBefore=", "notAfter=")):
            dates.update([line.split("=", 1)])
        elif line.startswith(" ") and name:
            extensions[name].append(line)
        else:
            name = line.split(":", 1)[0]
            extensions[name] = []
    return Certificate(public_key + end, dates["notBefore"], dates["notAfter"], extensions)


def key_public_key(steps, private_key, key, passphrase):
    """The key's public half, unlocked by the passphrase's file (or by none)."""
    unlock = f"file:{passphrase}" if passphrase else "pass:"
    status, read = openssl(steps, "pkey", "-in", private_key, "-passin", unlock, "-pubout")
    if status != 0:
        hint = ("with the passphrase in COMPUTERNAME_SIGNING_PASSWORD_FILE" if passphrase else
                "(if it has a passphrase, name the file holding it in COMPUTERNAME_SIGNING_PASSWORD_FILE)")
        raise Refused(f"COMPUTERNAME_SIGNING_KEY: {shown_value(key)} cannot be read as a PEM private key {hint}")
    if passphrase and openssl(steps, "pkey", "-in", private_key, "-passin", "pass:", "-noout")[0] == 0:
        raise Refused(f"COMPUTERNAME_SIGNING_PASSWORD_FILE is set, but the key in {shown_value(key)} has no passphrase:"
                      " unset it")
    return read


def later_certificate_of(steps, private_cert, key_public):
    """Whether a certificate after the first in the given chain is that of the key, as when the
    chain is in the wrong order."""
    with open(private_cert, "rb") as file:
        blocks = file.read().split(b"-----BEGIN CERTIFICATE-----")[2:]
    return any(openssl(steps, "x509", "-noout", "-pubkey", given=b"-----BEGIN CERTIFICATE-----" + block)[1]
               == key_public for block in blocks)


def check_certificate(certificate, cert, now):
    """The certificate signs code, and does so now; its expiry."""
    not_before, not_after = (calendar.timegm(time.strptime(date, "%b %d %H:%M:%S %Y GMT"))
                             for date in (certificate.not_before, certificate.not_after))
    if not not_before <= now < not_after:
        raise Refused(f"COMPUTERNAME_SIGNING_CERT: the certificate in {shown_value(cert)} is not valid now:"
                      f" notBefore={certificate.not_before} notAfter={certificate.not_after}")
    # Each extended use by its whole name: "Microsoft Individual Code Signing" is another.
    usage = certificate.extensions.get("X509v3 Extended Key Usage")
    if usage is not None:
        uses = [use.strip() for use in " ".join(usage).split(",")]
        if "Code Signing" not in uses and "Any Extended Key Usage" not in uses:
            raise Refused(f"COMPUTERNAME_SIGNING_CERT: the certificate in {shown_value(cert)} is not for code signing:"
                          f" {' '.join(' '.join(usage).split())}")
    usage = certificate.extensions.get("X509v3 Key Usage")
    if usage is not None and not any("Digital Signature" in line for line in usage):
        raise Refused(f"COMPUTERNAME_SIGNING_CERT: the certificate in {shown_value(cert)} does not allow digital"
                      f" signatures: {' '.join(' '.join(usage).split())}")
    return not_after


def check_chain(steps, private_cert, cert, trusted):
    """From the signing certificate (the file's first) to a root that the file or the system
    trusts."""
    status, verified = openssl(steps, "verify", "-purpose", "any", "-CAfile", trusted, "-untrusted", private_cert,
                               private_cert, merged=True)
    if status != 0:
        said = verified.decode(errors="replace")
        error = re.search(r"error .*", said)
        raise Refused(f"COMPUTERNAME_SIGNING_CERT: the chain in {shown_value(cert)} does not reach a trusted root (add"
                      f" the certificates that issued it to the file): {error[0] if error else said.strip()}")


def ask_for_a_timestamp(steps, url, trusted, private_dir, network):
    """One time stamp from the server, in bounded time, checked as the signatures' will be: a
    server that is down, silent, not a time-stamping server, or one whose stamps reach no trusted
    root stops the release here rather than after the build."""
    query, reply = os.path.join(private_dir, "probe.tsq"), os.path.join(private_dir, "probe.tsr")
    openssl(steps, "ts", "-query", "-sha256", "-cert", "-out", query, given=b"computername")
    try:
        post_timestamp_query(steps, url, query, reply, network)
    except Failed as failure:
        raise Refused(f"COMPUTERNAME_TIMESTAMP_URL: {shown_value(url)} gave no time stamp: {curl_said(failure)}") from None
    status, shown = openssl(steps, "ts", "-reply", "-in", reply, "-text", merged=True)
    said = shown.decode(errors="replace")
    if status != 0 or "Status: Granted." not in said:
        raise Refused(f"COMPUTERNAME_TIMESTAMP_URL: {shown_value(url)} answered with something other than a time stamp:"
                      f" {' '.join(' '.join(said.splitlines()[:3]).split())}")
    status, verified = openssl(steps, "ts", "-verify", "-in", reply, "-queryfile", query, "-CAfile", trusted,
                               merged=True)
    if status != 0:
        said = verified.decode(errors="replace")
        error = re.search(r"error.*", said)
        raise Refused(f"COMPUTERNAME_TIMESTAMP_URL: the time stamps of {shown_value(url)} reach no trusted root (name"
                      " the certificates they chain to in COMPUTERNAME_TIMESTAMP_CA_FILE):"
                      f" {error[0] if error else (said.splitlines() or [''])[0]}")
