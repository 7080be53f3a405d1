#!/usr/bin/env python3
"""Sets the node name of this UTS namespace, then runs a command in its place.

Usage: with_node_name.py NAME COMMAND [ARGUMENT...]
Run it inside a new UTS namespace (unshare --uts). NAME is taken byte for byte. SIGPIPE goes back
to its default before COMMAND starts, since Python ignores it and the ignoring would be inherited.
"""
import os
import signal
import socket
import sys

socket.sethostname(os.fsencode(sys.argv[1]))
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
os.execvp(sys.argv[2], sys.argv[2:])
