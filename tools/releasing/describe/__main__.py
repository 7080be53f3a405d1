"""Usage: PYTHONPATH=tools python3 -m releasing.describe DIST NATIVE_BUILD WINDOWS_BUILD MADE

A release's builds described again by hand, into DIST: MADE is the JSON file of what the release
recorded of itself, build/release-record.json (see describe.Made), and the settings are read
from the environment."""
import json
import os
import pathlib
import sys
import tempfile

from . import Made, describe_release
from ..environment import tool_environment
from ..facts import SETTING_NAMES, settings_from
from ..processes import Processes, Steps
from ..report import Refused, note

if __name__ == "__main__":
    dist, native_build, windows_build, made = sys.argv[1:]
    try:
        with tempfile.TemporaryDirectory() as home:
            steps = Steps(Processes(), None, tool_environment(home))
            describe_release(steps, dist, native_build, windows_build,
                             Made(**json.loads(pathlib.Path(made).read_text())),
                             settings_from({name: os.environ[name] for name in SETTING_NAMES if name in os.environ}))
    except Refused as refusal:
        note(str(refusal), command="describe")
        sys.exit(1)
