"""The checks of the release's settings, each a function of its value (and of the other settings
that are set, by name) that returns what the release goes on with, or raises Refused with the
message. facts.SETTINGS says which check is each setting's."""
import re
import time
import unicodedata

from .report import Refused

# What the tools can carry: a zip holds dates from 1980 to 2107.
EARLIEST_TIME, LATEST_TIME = 315532800, 4354819199  # 1980-01-01 and 2107-12-31T23:59:59, UTC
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


def epoch(value, _given=None):
    """SOURCE_DATE_EPOCH as given, as seconds in a string, checked as release_time checks it."""
    return str(release_time(value, None, int(time.time()), None, None))


def allow_dirty(value, _given=None):
    """COMPUTERNAME_ALLOW_DIRTY: 1, or unset; any other value would be read as neither."""
    if value != "1":
        raise Refused(f"COMPUTERNAME_ALLOW_DIRTY must be 1 (release the uncommitted changes) or unset, not"
                      f" {shell_quoted(value)}")
    return value


def maintainer(value, _given=None):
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


def release_url(value, _given=None):
    """COMPUTERNAME_RELEASE_URL, the folder the manifests name the files in (None when unset)."""
    if not value:
        return None
    if not re.fullmatch(RELEASE_URL, value):
        raise Refused("COMPUTERNAME_RELEASE_URL must be the http or https address of a folder (a host,"
                      f" then a path with no spaces, and no user, query or fragment), not '{value}'")
    return value


def winget_id(value, given):
    """COMPUTERNAME_WINGET_ID, as winget reads it, and as the manifests' file names can carry it
    (None when unset); GIVEN must name the address the manifests are for."""
    if not value:
        return None
    if not given.get("COMPUTERNAME_RELEASE_URL"):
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


