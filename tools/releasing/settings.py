"""The release's settings and the folders it works in, each checked as a value before anything
is built: a check returns what the release goes on with, or raises Refused with the message."""
import calendar
import dataclasses
import os
import pathlib
import re
import runpy
import subprocess
import time
import unicodedata

from .report import Refused

# What the tools can carry: a zip holds dates from 1980 to 2107.
EARLIEST_TIME, LATEST_TIME = 315532800, 4354819199  # 1980-01-01 and 2107-12-31T23:59:59, UTC
# What a path may hold besides letters and digits: CMake and Ninja take these as they are.
PATH_PUNCTUATION = " ._/+,@=~-"
# winget's pattern for a package identifier, as its 1.10.0 schemas have it. On a str, Python's \s
# matches every character that .NET's \s does ([\f\n\r\t\v\x85\p{Z}]: U+00A0, U+1680,
# U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 among them), and U+001C..U+001F besides,
# which the pattern refuses anyway.
WINGET_ID = r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$'
WINGET_ID_CHARACTERS = 128
# The manifests' longest file name is ID.locale.en-US.yaml, and a file system's name 255 bytes.
WINGET_ID_BYTES = 255 - len(".locale.en-US.yaml")
# A folder's address, to which the files' names are added: a host, and no user, query or
# fragment. Letters and digits as glibc's [:alnum:] has them: of any script.
LABEL = r"[^\W_](([^\W_]|-)*[^\W_])?"
RELEASE_URL = rf"https?://({LABEL}\.)*{LABEL}(:[0-9]{{1,5}})?(/[^\]\s?#@\x00-\x1f\x7f-\x9f]*)?"
MAINTAINER = r"[^<>@,]*[^<>@, ] <[^<>@, ]+@[^<>@, ]+>"
# What OpenSSL reads of a passphrase, at the most.
PASSPHRASE_BYTES = 1023
# How long the time-stamping server may take to answer.
TIMESTAMP_CONNECT_SECONDS, TIMESTAMP_SECONDS = 10, 30
SYSTEM_TRUSTED = "/etc/ssl/certs/ca-certificates.crt"
# What signing adds to the release's tools, each a Debian package of its name; and time-stamping.
SIGNING_TOOLS, TIMESTAMP_TOOLS = ("osslsigncode", "openssl"), ("curl",)
# What signing runs, as every step does: the system's programs, in a fixed locale.
TOOL_ENVIRONMENT = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C.UTF-8", "TZ": "UTC"}
# The folders the release writes into, and those it empties or removes, from the project's.
WRITTEN_FOLDERS = (".", "build")
# What the release makes afresh in build/, by what each holds.
RELEASE_FOLDERS = {"source": "build/release-source", "logs": "build/release-logs", "staging": "build/release-dist",
                   "native": "build/release", "windows": "build/release-windows"}
CLEARED_FOLDERS = (*RELEASE_FOLDERS.values(), "dist")


def shell_quoted(text):
    """text as bash's printf %q writes it, so that a message shows a line end as \\n."""
    if not text:
        return "''"
    if any(unicodedata.category(character) in ("Cc", "Cs") for character in text):
        named = {"\a": r"\a", "\b": r"\b", "\t": r"\t", "\n": r"\n", "\v": r"\v", "\f": r"\f",
                 "\r": r"\r", "\x1b": r"\E", "\\": r"\\", "'": r"\'"}

        def escaped(character):
            if character in named:
                return named[character]
            if unicodedata.category(character) in ("Cc", "Cs"):
                raw = character.encode("utf-8", "surrogateescape")
                return "".join(f"\\{byte:03o}" for byte in raw)
            return character

        return "$'" + "".join(map(escaped, text)) + "'"
    return "".join("\\" + character if character in " '\"\\|&;()<>!{}*[?]^$`," or
                   (index == 0 and character in "~#") else character
                   for index, character in enumerate(text))


def utc(seconds, layout="%Y-%m-%dT%H:%M:%SZ"):
    return time.strftime(layout, time.gmtime(seconds))


def project_path(path):
    path = os.fspath(path)
    if not all(character.isalpha() or character.isdecimal() or character in PATH_PUNCTUATION
               for character in path):
        raise Refused(f"{shell_quoted(path)}: the project's path may hold only letters, digits, spaces"
                      " and ._/+,@=~- (CMake and Ninja would read others as syntax); move it")


def uncleared(folder):
    """The first folder in folder (itself included) that removing it all would fail on: rm -rf
    lists, and unlinks from, every folder within, so it needs to read (as the walk does), write
    and search each."""
    if os.path.islink(folder) or not os.path.isdir(folder):
        return None
    failed = []
    for inside, _, _ in os.walk(folder, onerror=lambda error: failed.append(error.filename)):
        if failed:
            break
        if not os.access(inside, os.W_OK | os.X_OK):
            return inside
    return failed[0] if failed else None


def writable_folders(project_dir):
    """Every folder the release writes where it exists is this user's to write, and every one it
    replaces is this user's to remove, before anything is built."""
    project_dir = os.fspath(project_dir)

    def shown(folder):
        relative = os.path.relpath(folder, project_dir)
        return project_dir if relative == "." else relative

    for name in WRITTEN_FOLDERS:
        folder = os.path.join(project_dir, name)
        if os.path.isdir(folder) and not os.access(folder, os.W_OK | os.X_OK):
            raise Refused(f"{shown(folder)} is not writable by this user, and the release writes there")
    stuck = []
    for name in CLEARED_FOLDERS:
        folder = os.path.join(project_dir, name)
        inside = uncleared(folder)
        if inside == folder:
            stuck.append(shown(folder))
        elif inside:
            stuck.append(f"{shown(folder)} ({shown(inside)} within it)")
    if len(stuck) == 1:
        raise Refused(f"{stuck[0]} is not writable by this user (left by another's release?):"
                      " remove it as its owner")
    if stuck:
        raise Refused(f"{', '.join(stuck[:-1])} and {stuck[-1]} are not writable by this user"
                      " (left by another's release?): remove them as their owner")


def own_checkout(project_dir, toplevel, git_error):
    """Whether the project's folder is the top of a checkout of its own, given what
    `git rev-parse --show-toplevel` answered there (the folder, or None and its error): the
    release's time and changes come from Git only then, not from a repository it happens to sit
    in. A checkout that Git will not read (another user's) is refused: its changes cannot be seen."""
    if toplevel is not None:
        return os.path.samefile(toplevel, project_dir)
    if os.path.exists(os.path.join(project_dir, ".git")):
        raise Refused(f"git cannot read this checkout: {git_error}")
    return False


def release_time(value, commit_time, now, project_dir, git_top):
    """SOURCE_DATE_EPOCH as seconds: the value given (None when unset), else the commit's time
    (None where there is no commit of the project's own; git_top is then what Git said of the
    folder, its repository's top or its error)."""
    if value is not None:
        if not re.fullmatch(r"[0-9]+", value):
            raise Refused(f"SOURCE_DATE_EPOCH must be a count of seconds since 1970, not '{value}'")
    elif commit_time is None:
        raise Refused(f"{project_dir} is not the top of a Git checkout ({git_top or 'no Git'}), so the"
                      " release has no commit to take its time from: set SOURCE_DATE_EPOCH")
    else:
        value = str(commit_time)
    digits = value.lstrip("0") or "0"
    # Its length first: Python reads no more than a few thousand digits as a number.
    if len(digits) > len(str(LATEST_TIME)) or not EARLIEST_TIME <= int(digits) <= LATEST_TIME:
        raise Refused(f"SOURCE_DATE_EPOCH={value} is outside the times the packages can carry, from"
                      f" {EARLIEST_TIME} ({utc(EARLIEST_TIME)}) to {LATEST_TIME} ({utc(LATEST_TIME)})")
    seconds = int(digits)
    # Packaging clamps times to it, never forward: a later time would put the build's own into
    # the .deb, different at every run.
    if seconds > now:
        raise Refused(f"SOURCE_DATE_EPOCH={seconds} ({utc(seconds)}, the commit's time unless given)"
                      " is later than now: the clock that made it ran ahead. Set SOURCE_DATE_EPOCH"
                      " to a time that has passed, such as that of the commit before")
    return seconds


def maintainer(value):
    """COMPUTERNAME_MAINTAINER, which goes into the .deb's control file through CMake: it must
    reach it as it is."""
    if value is None:
        return None
    if any(unicodedata.category(character) == "Cc" or character in '\\"$;' for character in value):
        raise Refused('COMPUTERNAME_MAINTAINER must hold no control character (such as a line end), \\, ",'
                      f" $ or ;, which would change the .deb's control file: {shell_quoted(value)}")
    if value != value.strip():
        raise Refused("COMPUTERNAME_MAINTAINER must not begin or end with a space, which dpkg would"
                      f" drop from the .deb's Maintainer field: '{value}'")
    if not re.fullmatch(MAINTAINER, value):
        raise Refused(f"COMPUTERNAME_MAINTAINER must be one 'Name <address>', not '{value}'")
    return value


def release_url(value):
    """COMPUTERNAME_RELEASE_URL, the folder the manifests name the files in (None when unset)."""
    if not value:
        return None
    if not re.fullmatch(RELEASE_URL, value):
        raise Refused("COMPUTERNAME_RELEASE_URL must be the http or https address of a folder (a host,"
                      f" then a path with no spaces, and no user, query or fragment), not '{value}'")
    return value


def winget_id(value, url):
    """COMPUTERNAME_WINGET_ID, as winget reads it, and as the manifests' file names can carry it
    (None when unset)."""
    if not value:
        return None
    if not url:
        raise Refused("COMPUTERNAME_WINGET_ID is set but COMPUTERNAME_RELEASE_URL is not, so no winget"
                      " manifest would be written")
    # Control characters beyond winget's too: YAML cannot carry them.
    if (not re.fullmatch(WINGET_ID, value) or
            any(unicodedata.category(character) == "Cc" for character in value)):
        raise Refused("COMPUTERNAME_WINGET_ID must be a winget package identifier, such as"
                      " Publisher.Package (2 to 8 parts split by dots, with no spaces, slashes or"
                      f' \\:*?"<>|), not \'{value}\'')
    size = len(value.encode("utf-8", "surrogateescape"))
    if len(value) > WINGET_ID_CHARACTERS or size > WINGET_ID_BYTES:
        raise Refused(f"COMPUTERNAME_WINGET_ID is too long: winget takes {WINGET_ID_CHARACTERS} characters"
                      f" at the most, and the manifests' file names 255 bytes ({len(value)} characters,"
                      f" {size} bytes)")
    return value


def changelog(project_dir):
    """The version that CMakeLists.txt gives has its section in CHANGELOG.md, of which the .deb's
    changelog and the release's notes are made."""
    project_dir = pathlib.Path(project_dir)
    version = re.search(r"^\s*VERSION\s+([0-9][0-9.]*)\s*$", (project_dir / "CMakeLists.txt").read_text(), re.M)
    section = runpy.run_path(str(project_dir / "packaging" / "changelog.py"))["section"]
    text = (project_dir / "CHANGELOG.md").read_text(encoding="utf-8") if (project_dir / "CHANGELOG.md").exists() else ""
    if section(text, version.group(1)) is None:
        raise Refused(f"CHANGELOG.md has no section for version {version.group(1)}, of which the .deb's"
                      " changelog and the release's notes are made: add one")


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


def openssl(*arguments, given=None, merged=False):
    """openssl with arguments (never a passphrase: those go by file), stdin given; its result,
    with what it says on standard error after its output, or in it where merged."""
    return subprocess.run(["openssl", *arguments], input=given, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                          env=TOOL_ENVIRONMENT, check=False)


def signing(cert, key, password_file, timestamp_url, timestamp_ca_file, caller_dir, private_dir,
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
    certificate = signing_certificate(private_cert, cert)
    key_public = key_public_key(private_key, key, passphrase)
    if certificate.public_key != key_public:
        if later_certificate_of(private_cert, key_public):
            raise Refused(f"COMPUTERNAME_SIGNING_CERT: the certificate of the key in {key} is not the first"
                          f" in {cert}: put the signing certificate first, then those that issued it")
        raise Refused(f"COMPUTERNAME_SIGNING_KEY: {key} is not the key of the certificate in {cert}")
    expiry = check_certificate(certificate, cert, now)
    trusted = os.path.join(private_dir, "trusted.pem")
    with open(private_cert, "rb") as given:
        bundle = given.read()
    if os.access(SYSTEM_TRUSTED, os.R_OK):
        with open(SYSTEM_TRUSTED, "rb") as system:
            bundle += system.read()
    private_file(private_dir, "trusted.pem", bundle)
    check_chain(private_cert, cert, trusted)
    tools = SIGNING_TOOLS
    if timestamp_url:
        if not re.fullmatch(r"https?://\S+", timestamp_url):
            raise Refused(f"COMPUTERNAME_TIMESTAMP_URL must be an http or https URL, not '{timestamp_url}'")
        tools += TIMESTAMP_TOOLS
        if timestamp_ca_file:
            timestamp_ca_file = absolute(timestamp_ca_file, caller_dir)
            bundle += read_file("COMPUTERNAME_TIMESTAMP_CA_FILE", timestamp_ca_file)
            private_file(private_dir, "trusted.pem", bundle)
        ask_for_a_timestamp(timestamp_url, trusted, private_dir, network or {})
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
    raise Refused(f"{variable}: {path} is not a readable file")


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
        raise Refused(f"COMPUTERNAME_SIGNING_PASSWORD_FILE: {path} must hold one line, the passphrase")
    if b"\0" in line:
        raise Refused(f"COMPUTERNAME_SIGNING_PASSWORD_FILE: the passphrase in {path} holds a NUL byte,"
                      " where the tools would cut it")
    if len(line) > PASSPHRASE_BYTES:
        raise Refused(f"COMPUTERNAME_SIGNING_PASSWORD_FILE: the passphrase in {path} is longer than the"
                      f" {PASSPHRASE_BYTES} bytes that OpenSSL reads")
    return line


@dataclasses.dataclass(frozen=True)
class Certificate:
    """What OpenSSL shows of the signing certificate."""
    public_key: bytes
    not_before: str
    not_after: str
    extensions: dict  # each extension asked for that it has: its name, and its lines of values


def signing_certificate(private_cert, cert):
    """The facts of the given file's first certificate, read by one call: OpenSSL takes tens of
    milliseconds to start reading one."""
    read = openssl("x509", "-inform", "PEM", "-in", private_cert, "-noout", "-pubkey", "-startdate",
                   "-enddate", "-ext", "extendedKeyUsage,keyUsage")
    if read.returncode != 0:
        if openssl("x509", "-inform", "DER", "-in", private_cert, "-noout").returncode == 0:
            raise Refused(f"COMPUTERNAME_SIGNING_CERT: {cert} is a DER certificate; give it as PEM:"
                          " openssl x509 -inform DER -in CERT -out CERT.pem")
        raise Refused(f"COMPUTERNAME_SIGNING_CERT: {cert} holds no PEM certificate")
    end = b"-----END PUBLIC KEY-----\n"
    public_key, _, shown = read.stdout.partition(end)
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


def key_public_key(private_key, key, passphrase):
    """The key's public half, unlocked by the passphrase's file (or by none)."""
    unlock = f"file:{passphrase}" if passphrase else "pass:"
    read = openssl("pkey", "-in", private_key, "-passin", unlock, "-pubout")
    if read.returncode != 0:
        hint = ("with the passphrase in COMPUTERNAME_SIGNING_PASSWORD_FILE" if passphrase else
                "(if it has a passphrase, name the file holding it in COMPUTERNAME_SIGNING_PASSWORD_FILE)")
        raise Refused(f"COMPUTERNAME_SIGNING_KEY: {key} cannot be read as a PEM private key {hint}")
    if passphrase and openssl("pkey", "-in", private_key, "-passin", "pass:", "-noout").returncode == 0:
        raise Refused(f"COMPUTERNAME_SIGNING_PASSWORD_FILE is set, but the key in {key} has no passphrase:"
                      " unset it")
    return read.stdout


def later_certificate_of(private_cert, key_public):
    """Whether a certificate after the first in the given chain is that of the key, as when the
    chain is in the wrong order."""
    with open(private_cert, "rb") as file:
        blocks = file.read().split(b"-----BEGIN CERTIFICATE-----")[2:]
    return any(openssl("x509", "-noout", "-pubkey", given=b"-----BEGIN CERTIFICATE-----" + block).stdout
               == key_public for block in blocks)


def check_certificate(certificate, cert, now):
    """The certificate signs code, and does so now; its expiry."""
    not_before, not_after = (calendar.timegm(time.strptime(date, "%b %d %H:%M:%S %Y GMT"))
                             for date in (certificate.not_before, certificate.not_after))
    if not not_before <= now < not_after:
        raise Refused(f"COMPUTERNAME_SIGNING_CERT: the certificate in {cert} is not valid now:"
                      f" notBefore={certificate.not_before} notAfter={certificate.not_after}")
    # Each extended use by its whole name: "Microsoft Individual Code Signing" is another.
    usage = certificate.extensions.get("X509v3 Extended Key Usage")
    if usage is not None:
        uses = [use.strip() for use in " ".join(usage).split(",")]
        if "Code Signing" not in uses and "Any Extended Key Usage" not in uses:
            raise Refused(f"COMPUTERNAME_SIGNING_CERT: the certificate in {cert} is not for code signing:"
                          f" {' '.join(' '.join(usage).split())}")
    usage = certificate.extensions.get("X509v3 Key Usage")
    if usage is not None and not any("Digital Signature" in line for line in usage):
        raise Refused(f"COMPUTERNAME_SIGNING_CERT: the certificate in {cert} does not allow digital"
                      f" signatures: {' '.join(' '.join(usage).split())}")
    return not_after


def check_chain(private_cert, cert, trusted):
    """From the signing certificate (the file's first) to a root that the file or the system
    trusts."""
    verified = openssl("verify", "-purpose", "any", "-CAfile", trusted, "-untrusted", private_cert,
                       private_cert, merged=True)
    if verified.returncode != 0:
        said = verified.stdout.decode(errors="replace")
        error = re.search(r"error .*", said)
        raise Refused(f"COMPUTERNAME_SIGNING_CERT: the chain in {cert} does not reach a trusted root (add"
                      f" the certificates that issued it to the file): {error[0] if error else said.strip()}")


def ask_for_a_timestamp(url, trusted, private_dir, network):
    """One time stamp from the server, in bounded time, checked as the signatures' will be: a
    server that is down, silent, not a time-stamping server, or one whose stamps reach no trusted
    root stops the release here rather than after the build."""
    query, reply = os.path.join(private_dir, "probe.tsq"), os.path.join(private_dir, "probe.tsr")
    openssl("ts", "-query", "-sha256", "-cert", "-out", query, given=b"computername")
    # -q first: no .curlrc of anyone's.
    asked = subprocess.run(
        ["curl", "-q", "--silent", "--show-error", "--fail",
         "--connect-timeout", str(TIMESTAMP_CONNECT_SECONDS), "--max-time", str(TIMESTAMP_SECONDS),
         "--header", "Content-Type: application/timestamp-query", "--data-binary", f"@{query}",
         "--output", reply, url],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env={**TOOL_ENVIRONMENT, **network},
        check=False)
    if asked.returncode != 0:
        said = re.sub(r"^curl: ", "", asked.stdout.decode(errors="replace").strip(), flags=re.MULTILINE)
        raise Refused(f"COMPUTERNAME_TIMESTAMP_URL: {url} gave no time stamp: {said}")
    shown = openssl("ts", "-reply", "-in", reply, "-text", merged=True)
    said = shown.stdout.decode(errors="replace")
    if shown.returncode != 0 or "Status: Granted." not in said:
        raise Refused(f"COMPUTERNAME_TIMESTAMP_URL: {url} answered with something other than a time stamp:"
                      f" {' '.join(' '.join(said.splitlines()[:3]).split())}")
    verified = openssl("ts", "-verify", "-in", reply, "-queryfile", query, "-CAfile", trusted, merged=True)
    if verified.returncode != 0:
        said = verified.stdout.decode(errors="replace")
        error = re.search(r"error.*", said)
        raise Refused(f"COMPUTERNAME_TIMESTAMP_URL: the time stamps of {url} reach no trusted root (name"
                      " the certificates they chain to in COMPUTERNAME_TIMESTAMP_CA_FILE):"
                      f" {error[0] if error else (said.splitlines() or [''])[0]}")
