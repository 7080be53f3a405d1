#!/usr/bin/env python3
"""Runs a command with the file-size limit at 0, so that any write to a regular file fails.

Usage: with_no_file_size.py COMMAND [ARGUMENT...]
SIGXFSZ goes back to its default first, as a shell would have it, since an ignored signal would
be inherited and hide a program that dies of it.
"""
import os
import resource
import signal
import sys

signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
resource.setrlimit(resource.RLIMIT_FSIZE, (0, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
os.execvp(sys.argv[1], sys.argv[1:])
