"""releasing.processes: the one way the release's commands stop on a signal, each case in a Python
of its own, since the handler ends the process it runs in; and a tool's output and time bounded."""
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from releasing.processes import Failed, Processes, Steps

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
# How long a loaded machine may take to start a Python and a shell: a bound on waiting, not a timing.
STARTING_SECONDS = 60


def python(script, *arguments):
    return subprocess.Popen([sys.executable, "-c", script, *arguments], stdout=subprocess.PIPE, text=True,
                            env={"PYTHONPATH": str(TOOLS), "PYTHONDONTWRITEBYTECODE": "1", "PATH": "/usr/bin:/bin"})


def wait_until(condition):
    deadline = time.monotonic() + STARTING_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(condition)
        time.sleep(0.02)


class FirstSignalDecides(unittest.TestCase):
    """Python runs the handlers of signals that came together by their numbers; the wakeup pipe
    holds them in the order they came. Here the pipe is filled before the handler runs, as when
    two signals came before it could."""

    HANDLER = """
import os, signal, sys
from releasing.processes import Processes
processes = Processes()
processes.on_stop(lambda name: print(f"cleaned up after {name}", flush=True))
processes.honour_signals()
wakeup = signal.set_wakeup_fd(-1)
signal.set_wakeup_fd(wakeup, warn_on_full_buffer=False)
os.write(wakeup, bytes(signal.Signals[name] for name in sys.argv[2:]))
processes._stopped(signal.Signals[sys.argv[1]], None)
"""

    def test_table(self):
        #       came, in order        the handler run     status  the clean-up told
        rows = [(["SIGTERM", "SIGINT"], "SIGINT",          143,    "SIGTERM"),
                (["SIGQUIT", "SIGHUP"], "SIGHUP",          131,    "SIGQUIT"),
                (["SIGHUP", "SIGQUIT"], "SIGHUP",          129,    "SIGHUP"),
                (["SIGINT"],            "SIGINT",          130,    "SIGINT"),
                ([],                    "SIGTERM",         143,    "SIGTERM")]
        for came, handled, status, told in rows:
            with self.subTest(came=came, handled=handled):
                handler = python(self.HANDLER, handled, *came)
                output, _ = handler.communicate()
                self.assertEqual((handler.returncode, output), (status, f"cleaned up after {told}\n"))


class FurtherSignalsWait(unittest.TestCase):
    """A second signal while the first one's clean-up is held open, by a child that ignores
    SIGTERM, waits: the clean-up runs once, for the first signal, which gives the status."""

    HELD = """
import sys
from releasing.processes import Processes, Steps
processes = Processes()
processes.on_stop(lambda name: print(f"cleaned up after {name}", flush=True))
processes.honour_signals()
marker = sys.argv[1]
Steps(processes, None, {"PATH": "/usr/bin:/bin"}).run("held", ["sh", "-c",
    'trap "" TERM; : > $0.started; while :; do sleep 0.1; done', marker])
"""

    def test_a_second_signal_during_the_clean_up_waits(self):
        for second in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(second=second.name), tempfile.TemporaryDirectory() as folder:
                marker = pathlib.Path(folder, "marker")
                held = python(self.HELD, str(marker))
                self.addCleanup(end, held)
                wait_until(lambda: pathlib.Path(f"{marker}.started").exists())
                held.send_signal(signal.SIGTERM)
                # The clean-up has begun (its first act blocks the signals), and waits for the
                # child, which will not end: seen from the release's side, so that a child slow
                # to run on a loaded machine cannot let the clean-up end first.
                wait_until(lambda: signal.SIGTERM in signal_set(held.pid, "SigBlk:"))
                held.send_signal(second)
                wait_until(lambda: held.poll() is not None or second in signal_set(held.pid, "SigPnd:", "ShdPnd:"))
                for pid in descendants(held.pid):
                    os.kill(pid, signal.SIGKILL)
                output, _ = held.communicate()
                self.assertEqual((held.returncode, output), (143, "cleaned up after SIGTERM\n"))


def signal_set(pid, *fields):
    """The signals of the process PID that its /proc status gives in FIELDS (SigPnd:, SigBlk:...)."""
    numbers = 0
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(fields):
            numbers |= int(line.split()[1], 16)
    return {bit + 1 for bit in range(64) if numbers >> bit & 1}


def descendants(pid):
    found = []
    for task in pathlib.Path(f"/proc/{pid}/task").glob("*"):
        try:
            children = (task / "children").read_text().split()
        except OSError:
            continue
        for child in map(int, children):
            found += [child, *descendants(child)]
    return found


def end(process):
    """PROCESS and what it started, gone, whatever the case left."""
    if process.poll() is None:
        for pid in [*descendants(process.pid), process.pid]:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    process.wait()


if __name__ == "__main__":
    unittest.main()


class BoundedOutput(unittest.TestCase):
    """Steps.output with BOUNDS: a tool that writes more, or takes longer, is killed with its
    group and refused, saying which bound it passed; the bounds here are far from what each case
    does, so that a loaded machine gives the same."""

    def test_table(self):
        steps = Steps(Processes(), None, {"PATH": "/usr/bin:/bin"})
        cases = [
            ("within its bounds", ["echo", "within"], (1000, STARTING_SECONDS), True, "within\n"),
            ("writing past its bound", ["head", "-c", "10000000", "/dev/zero"], (1000, STARTING_SECONDS), True,
             "wrote more than 1000 bytes"),
            ("writing past its bound on standard error", ["sh", "-c", "head -c 10000000 /dev/zero >&2"],
             (1000, STARTING_SECONDS), True, "wrote more than 1000 bytes"),
            ("never ending", ["sleep", "600"], (1000, 1), True, "did not end within 1 seconds"),
            ("never ending, its status not checked", ["sleep", "600"], (1000, 1), False,
             "did not end within 1 seconds"),
        ]
        for name, command, bounds, check, expected in cases:
            with self.subTest(name):
                try:
                    said = steps.output("test", command, bounds=bounds, check=check)
                except Failed as failure:
                    said = failure.errors
                self.assertEqual(said, expected)

    def test_the_group_is_killed(self):
        """A child left behind in the tool's group, holding its output open, ends with it."""
        steps = Steps(Processes(), None, {"PATH": "/usr/bin:/bin"})
        with self.assertRaises(Failed) as failed:
            steps.output("test", ["sh", "-c", "sleep 600 & echo $!"], bounds=(1000, 1))
        self.assertEqual(failed.exception.errors, "did not end within 1 seconds")
        left = int(failed.exception.output)

        def gone():
            # Ended, or a zombie that nobody has reaped yet; one reaped meanwhile is gone too.
            try:
                os.kill(left, 0)
                return pathlib.Path(f"/proc/{left}/stat").read_text().split()[2] == "Z"
            except (ProcessLookupError, FileNotFoundError):
                return True
        wait_until(gone)
