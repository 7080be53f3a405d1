"""The release's children: each step a process group of its own, its output in the step's log;
and the one way the release stops on a signal, ending every group it started."""
import os
import pathlib
import selectors
import shutil
import signal
import subprocess
import time

from .report import Refused

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT)
# How long a child told to end may take before it is killed.
ENDING_SECONDS = 10


class Processes:
    """Runs the release's children, and ends them all when the release is stopped."""

    def __init__(self):
        self.running = set()
        self.clean_ups = []

    def on_stop(self, clean_up):
        """CLEAN_UP(signal_name) runs, latest first, once a signal has ended every child."""
        self.clean_ups.append(clean_up)

    def honour_signals(self):
        # Python runs the handlers of signals that came together by their numbers; the wakeup
        # file has them in the order they reached the release, so that the first is the one that
        # counts.
        self.arrived, wakeup = os.pipe()
        for end in (self.arrived, wakeup):
            os.set_blocking(end, False)
        signal.set_wakeup_fd(wakeup, warn_on_full_buffer=False)
        for number in SIGNALS:
            signal.signal(number, self._stopped)

    def _stopped(self, number, _frame):
        # Once: further signals wait until the clean-up is done, and then end nothing more.
        signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)
        try:
            number = os.read(self.arrived, 64)[0]
        except (BlockingIOError, IndexError):
            pass
        self.end_all()
        name = signal.Signals(number).name
        for clean_up in reversed(self.clean_ups):
            clean_up(name)
        os._exit(128 + number)

    def end_all(self):
        """Every child told to end, and killed if it has not within ENDING_SECONDS: each step's
        group, and every process below the release, since a child may have put its own in
        groups of their own (as Ninja does) or have been stopped. Runs in the signal handler,
        maybe while the main flow waits in Popen, so it waits by waitpid alone."""
        groups = [child.pid for child in self.running]
        below = descendants(os.getpid())
        for pid in below:
            signal_process(os.kill, pid, signal.SIGTERM)
            signal_process(os.kill, pid, signal.SIGCONT)
        for group in groups:
            signal_process(os.killpg, group, signal.SIGTERM)
            signal_process(os.killpg, group, signal.SIGCONT)
        deadline = time.monotonic() + ENDING_SECONDS
        for group in groups:
            while time.monotonic() < deadline and group_is_running(group):
                time.sleep(0.05)
            signal_process(os.killpg, group, signal.SIGKILL)
        children = children_of(os.getpid())
        for pid in children:
            while time.monotonic() < deadline and not reaped(pid):
                time.sleep(0.05)
        for pid in descendants(os.getpid()):
            signal_process(os.kill, pid, signal.SIGKILL)
        for pid in children:
            reaped(pid, 0)

    def run(self, command, *, env, cwd=None, stdout=subprocess.PIPE, stderr=subprocess.PIPE, input_bytes=None,
            timeout=None):
        """COMMAND in a process group of its own, ended with its group after TIMEOUT seconds;
        returns (status, output, errors) as bytes."""
        child = subprocess.Popen(command, env=env, cwd=cwd,
                                 stdin=subprocess.PIPE if input_bytes else subprocess.DEVNULL,
                                 stdout=stdout, stderr=stderr, process_group=0)
        self.running.add(child)
        try:
            output, errors = child.communicate(input_bytes, timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            output, errors = child.communicate()
            errors = (errors or b"") + f"timed out after {timeout} seconds\n".encode()
        finally:
            self.running.discard(child)
        return child.returncode, output or b"", errors or b""

    def run_bounded(self, command, *, env, cwd, most_output, seconds):
        """COMMAND in a process group of its own, its output and errors read as they come, the
        group killed once they pass MOST_OUTPUT bytes together or SECONDS have passed; returns
        (status, output, errors, why), WHY saying which bound ended it ("" where none did)."""
        child = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, process_group=0)
        self.running.add(child)
        given = {child.stdout: bytearray(), child.stderr: bytearray()}
        deadline, why = time.monotonic() + seconds, ""
        try:
            with selectors.DefaultSelector() as selector:
                for stream in given:
                    selector.register(stream, selectors.EVENT_READ)
                while selector.get_map() and not why:
                    ready = selector.select(max(deadline - time.monotonic(), 0))
                    if not ready:
                        why = f"did not end within {seconds} seconds"
                    for key, _ in ready:
                        chunk = os.read(key.fd, 1 << 16)
                        if not chunk:
                            selector.unregister(key.fileobj)
                        given[key.fileobj] += chunk
                    if sum(map(len, given.values())) > most_output:
                        why = f"wrote more than {most_output} bytes"
            if not why:
                try:
                    child.wait(max(deadline - time.monotonic(), 0))
                except subprocess.TimeoutExpired:
                    why = f"did not end within {seconds} seconds"
            if why:
                signal_process(os.killpg, child.pid, signal.SIGKILL)
                child.wait()
        finally:
            child.stdout.close()
            child.stderr.close()
            self.running.discard(child)
        return child.returncode, bytes(given[child.stdout]), bytes(given[child.stderr]), why


class Failed(Refused):
    """A program that ended with a status other than 0, or that is not there (status None)."""

    def __init__(self, message, status=None, errors="", output=b""):
        super().__init__(message)
        self.status = status
        self.errors = errors  # what it said on standard error, as text
        self.output = output  # what it wrote, as output() would have returned it


class Steps:
    """The one way the release's commands start a program: each in a process group of its own,
    with the system tools' environment, its output and errors in LOGS/STEP.log (where LOGS is
    None, as for tools/check-release on its own, in the message of its failure alone)."""

    def __init__(self, processes, logs, env):
        self.processes = processes
        self.logs = logs
        self.env = env
        self.logging = False

    def log(self, step):
        """The step's log, opened to add to; None where nothing is logged."""
        if self.logs is None:
            return None
        if not self.logging:
            # The logs of an earlier run go once this one has a step to log.
            shutil.rmtree(self.logs, ignore_errors=True)
            self.logs.mkdir(parents=True)
            self.logging = True
        return open(self.logs / f"{step}.log", "ab")

    def note(self, step, text):
        """A line of the step's own in its log, for what runs inside Python."""
        log = self.log(step)
        if log:
            with log:
                log.write(text.encode(errors="surrogateescape") + b"\n")

    def start(self, command, env, cwd, stdout, stderr, input_bytes, timeout):
        try:
            return self.processes.run(command, env=env or self.env, cwd=cwd, stdout=stdout, stderr=stderr,
                                      input_bytes=input_bytes, timeout=timeout)
        except FileNotFoundError:
            raise Failed(f"{os.path.basename(command[0])} is not installed") from None

    def start_bounded(self, command, env, cwd, most_output, seconds):
        try:
            return self.processes.run_bounded(command, env=env or self.env, cwd=cwd, most_output=most_output,
                                              seconds=seconds)
        except FileNotFoundError:
            raise Failed(f"{os.path.basename(command[0])} is not installed") from None

    def run(self, step, command, *, env=None, cwd=None, timeout=None, shown=False):
        """COMMAND as a part of STEP, its output and errors in the step's log (with SHOWN, on
        the command's own standard output and error instead); its failure stops the release,
        naming the step and showing the end of its log."""
        if shown:
            status, _, _ = self.start(command, env, cwd, None, None, None, timeout)
            if status != 0:
                raise Failed(f"{os.path.basename(command[0])} failed (status {status})", status)
            return
        log = self.log(step)
        with log or open(os.devnull, "ab") as file:
            status, _, errors = self.start(command, env, cwd, file, subprocess.STDOUT if log else subprocess.PIPE,
                                           None, timeout)
            if log:
                file.write(errors)
                errors = b""
        if status != 0:
            if log is None:
                said = errors.decode(errors="replace").strip()
                raise Failed(f"the {step} step failed: {said}", status, said)
            path = self.logs / f"{step}.log"
            end = path.read_bytes().decode(errors="replace").splitlines()[-40:]
            raise Failed("\n".join([f"the {step} step failed; the end of {path}:", *end]), status)

    def output(self, step, command, *, env=None, cwd=None, check=True, input_bytes=None, binary=False,
               merged=False, bounds=None):
        """What COMMAND writes, as text (bytes where BINARY; with its errors after it where
        MERGED), its errors also in the step's log; with CHECK, its failure is a Failed that
        names the program and says what it said. BOUNDS, (bytes, seconds), is as much as it may
        write, output and errors together, and as long as it may take: past either, its group is
        killed and it is a Failed whatever CHECK says, its errors saying which bound it passed."""
        if bounds is None:
            status, output, errors = self.start(command, env, cwd, subprocess.PIPE, subprocess.PIPE, input_bytes,
                                                None)
            why = ""
        else:
            status, output, errors, why = self.start_bounded(command, env, cwd, *bounds)
            if why:
                errors += f"\n{why}\n".encode()
        log = self.log(step)
        if log:
            with log:
                log.write(f"$ {' '.join(command)}\n".encode(errors="surrogateescape") + errors)
        said = why or errors.decode(errors="replace").strip()
        if merged:
            output += errors
        output = output if binary else output.decode(errors="surrogateescape")
        if why or check and status != 0:
            shown = " ".join(os.path.basename(part) if index == 0 else part for index, part in enumerate(command[:2]))
            raise Failed(f"{shown}: {said}", status, said, output)
        return output


def signal_process(send, pid, number):
    try:
        send(pid, number)
    except ProcessLookupError:
        pass


def reaped(pid, options=os.WNOHANG):
    """Whether the child PID has ended and is reaped (now, or before)."""
    try:
        return os.waitpid(pid, options)[0] == pid
    except ChildProcessError:
        return True


def group_is_running(group):
    """Whether a process of GROUP is left, its leader reaped once it has ended."""
    reaped(group)
    try:
        os.killpg(group, 0)
    except ProcessLookupError:
        return False
    return True


def descendants(pid):
    """Every process below PID, parents before their children."""
    found = []
    for child in children_of(pid):
        found += [child, *descendants(child)]
    return found


def children_of(pid):
    """The children of every thread of PID."""
    listed = []
    for task in pathlib.Path(f"/proc/{pid}/task").glob("*"):
        try:
            listed += (task / "children").read_text().split()
        except OSError:
            pass
    return [int(child) for child in dict.fromkeys(listed)]

