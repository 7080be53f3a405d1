"""The one way in to the release's commands (tools/release, tools/check-release, tools/rebuild):
each runs in a Python of its own, started afresh with an environment of nothing but a fixed
locale and OpenSSL's configuration, and gets the caller's environment as data, to take from it
only what it reads. It writes no bytecode into the project, whose files are the source that a
release names by their hash.

    python3 -I -S -B -X pycache_prefix=/dev/null start.py COMMAND ARGUMENT...
"""
import importlib
import os
import pathlib
import sys

PYTHON = "/usr/bin/python3"
# Isolated, without site, writing no bytecode and reading none: Debian's __pycache__ files are
# no package's, so that a changed one beside its unchanged source could not be told; and no
# file can be under /dev/null, the folder where Python would look for them instead.
FRESH_PYTHON = (PYTHON, "-I", "-S", "-B", "-X", "pycache_prefix=/dev/null")
# Set in the fresh Python: the number of a file descriptor that holds the caller's environment.
HANDED_OVER = "--caller-environment-fd"
COMMANDS = {"release": "release", "check-release": "check_release", "rebuild": "rebuild"}
# OpenSSL's configuration of the release's own, which loads nothing: the machine's could load a
# library of any file into this process (hashlib's libcrypto) and into every program it runs.
OPENSSL_CONFIG = pathlib.Path(__file__).resolve().parent / "openssl.cnf"


def hand_over(arguments):
    """Starts this file again, in place of this process (so the caller's signals still reach it),
    with the caller's environment in an anonymous file rather than in the environment."""
    held = os.memfd_create("caller-environment", 0)
    os.write(held, b"\0".join(b"%s=%s" % item for item in os.environb.items()))
    os.lseek(held, 0, os.SEEK_SET)
    os.execve(PYTHON, [*FRESH_PYTHON, __file__, f"{HANDED_OVER}={held}", *arguments],
              {"LC_ALL": "C.UTF-8", "OPENSSL_CONF": str(OPENSSL_CONFIG)})


def taken_over(option):
    held = int(option.split("=", 1)[1])
    with os.fdopen(held, "rb") as file:
        data = file.read()
    entries = (entry.split(b"=", 1) for entry in data.split(b"\0") if b"=" in entry)
    return {os.fsdecode(name): os.fsdecode(value) for name, value in entries}


def main(arguments):
    if not arguments or not arguments[0].startswith(f"{HANDED_OVER}="):
        hand_over(arguments)
    caller_environment = taken_over(arguments[0])
    command, *rest = arguments[1:]
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
    module = importlib.import_module(f"releasing.{COMMANDS[command]}")
    sys.exit(module.main(rest, caller_environment))


if __name__ == "__main__":
    main(sys.argv[1:])
