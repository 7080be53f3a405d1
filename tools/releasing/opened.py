"""What the build opens of the machine, known by watching it: the configure, build, package and
msi steps run under strace, which writes down every file that each of their processes opened or
ran, and every such file outside the release's own folders is then checked, file by file, to be
a Debian package's, not diverted, and with the bytes that its package's checksums give it. A
file of the machine that the build never opens stops nothing."""
import fnmatch
import hashlib
import os
import pathlib
import re
import sys

from .processes import Failed
from .report import Refused
from .settings import shell_quoted
from .toolchain import DPKG_DATABASE, dpkg, machine_diversions, old_place, owners

# strace: every process (-f), each in a file of its own (-ff, so that no call is split by
# another's), the successful calls alone (-z), each file descriptor with its path as the kernel
# knows it (-y, so that a relative path needs no working folder), every string in hex (-xx: no
# character of a path can be read as syntax), every argument of a program run whole (-s, up to the
# longest one Linux takes), nothing but the calls (-qq, no signals), and stopping only at the calls
# it watches (--seccomp-bpf).
TRACER = ("strace", "-f", "-ff", "-z", "-y", "-xx", "-s", "131072", "-qq", "-e", "signal=none", "--seccomp-bpf",
          "-e", "trace=open,openat,openat2,execve")
# Files no package holds that the build opens and the machine writes (by patterns of fnmatch),
# each with its reason; nothing else outside the release's folders may be unheld.
MACHINE_FILES = {
    "/etc/ld.so.cache": "ldconfig's index of the libraries' folders: each library the loader then opens is checked",
    "/var/lib/dpkg/*": "dpkg's database, which the packaging asks for versions, and by which every check here goes",
    "/etc/dpkg/dpkg.cfg.d/*": "the machine's settings of dpkg (Docker's Debian images write one), beside its database",
    "/etc/passwd": "the machine's users (base-passwd and adduser write it), by which tar and CPack name an owner",
    "/etc/group": "the machine's groups, as /etc/passwd",
    "/etc/nsswitch.conf": "where those names are looked up, which libc-bin copies in at install",
    "/usr/lib/*/gio/modules/giomodule.cache": "GLib's index of its modules, which wixl loads, written by a trigger",
    "/usr/share/mime/mime.cache": "the index of shared-mime-info's types, which wixl loads, written by a trigger",
    "/etc/hosts": "the machine's names, which its installer or container writes, for the time-stamping server's",
    "/etc/resolv.conf": "the machine's name servers, likewise, by which signing finds the time-stamping server",
    "/run/systemd/resolve/*": "the same, where systemd-resolved writes it and /etc/resolv.conf links to it",
    "/etc/ssl/certs/ca-certificates.crt": ("the trusted roots, which update-ca-certificates writes from"
                                           " ca-certificates' own, for an https time-stamping server"),
}
# What the kernel makes, not a file of the disk's.
PSEUDO_FOLDERS = ("/proc", "/sys", "/dev")

CALL = re.compile(r"(?P<call>\w+)\((?P<arguments>.*)\) = (?P<result>-?\d+)(?:<(?P<path>[^>]*)>)?")
HEX_STRING = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')
WORKING_FOLDER = re.compile(r"AT_FDCWD<((?:\\x[0-9a-f]{2})*)>")


def unhexed(text):
    """A string that strace -xx wrote, \\xNN a byte, as a path."""
    return os.fsdecode(bytes.fromhex(text.replace("\\x", "")))


def opened_in(lines):
    """The paths that one process's trace (strace -ff -y -xx) names as opened or run: each file
    opened, by the path that the kernel gives its descriptor (a folder, or a path opened only to
    be named, aside: neither is read), and each program run, a relative one taken from the
    working folder that its next call names."""
    paths, relative = [], []
    for line in lines:
        call = CALL.fullmatch(line.strip())
        if not call:
            continue
        name, arguments = call["call"], call["arguments"]
        if name.startswith("open") and call["path"] is not None:
            if not re.search(r"\bO_(DIRECTORY|PATH)\b", arguments):
                paths.append(unhexed(call["path"]))
        elif name == "execve" and (program := HEX_STRING.match(arguments)):
            paths.append(unhexed(program[1]))
            if not paths[-1].startswith("/"):
                relative.append(len(paths) - 1)
        if relative and (folder := WORKING_FOLDER.search(arguments)):
            for index in relative:
                paths[index] = os.path.join(unhexed(folder[1]), paths[index])
            relative = []
    return paths


def tracing(folder, run, command):
    """COMMAND under the tracer, each of its processes writing FOLDER/RUN.PID."""
    return [*TRACER, "-o", str(folder / run), "--", *command]


def probe(steps, folder):
    """Whether the tracer can watch a program here (a container may deny ptrace), its trace in
    FOLDER; as a part of the tools step."""
    try:
        steps.run("tools", tracing(folder, "probe", ["true"]))
    except Failed:
        tracer = tracer_of(pathlib.Path("/proc/self/status").read_text())
        why = (f"the release is itself traced, by process {tracer}, and a program has one tracer" if tracer
               else "a container may deny ptrace")
        raise Refused("the release watches what the build opens with strace, which cannot trace a program"
                      f" here ({why}: see the tools step's log); nothing was built") from None


def tracer_of(status):
    """The process that traces this one, by its /proc/PID/status; 0 for none."""
    found = re.search(r"^TracerPid:\s*(\d+)$", status, re.M)
    return int(found[1]) if found else 0


class Traced:
    """Steps whose commands run under the tracer, their traces in FOLDER, and their temporary
    files in TEMPORARY (the compilers' among them), one of the release's own folders. It stands in
    for Steps where a step's programs are traced, as the signing's are."""

    def __init__(self, steps, folder, temporary):
        self.steps, self.folder, self.temporary, self.runs = steps, folder, temporary, 0
        self.known = set()
        temporary.mkdir(exist_ok=True)

    @property
    def env(self):
        return self.steps.env

    def note(self, step, text):
        self.steps.note(step, text)

    def run(self, step, command, *, env=None, timeout=None):
        self.runs += 1
        self.steps.run(step, tracing(self.folder, f"{step}-{self.runs}", command),
                       env={**(env or self.steps.env), "TMPDIR": str(self.temporary)}, timeout=timeout)

    def output(self, step, command, *, env=None, **options):
        self.runs += 1
        return self.steps.output(step, tracing(self.folder, f"{step}-{self.runs}", command),
                                 env={**(env or self.steps.env), "TMPDIR": str(self.temporary)}, **options)

    def opened(self):
        """Every path that the traced commands opened or ran so far."""
        return {path for trace in sorted(self.folder.iterdir())
                for path in opened_in(trace.read_text(encoding="ascii", errors="replace").splitlines())}

    def checked(self, step, own_folders):
        """Every file of the machine that the traced commands opened so far, sorted, those not
        checked before checked now as a part of STEP."""
        files = machine_files(self.opened(), own_folders)
        check(self.steps, step, [path for path in files if path not in self.known])
        self.known.update(files)
        return files


def machine_files(paths, own_folders):
    """Of PATHS, by their real paths, those of the machine: outside OWN_FOLDERS and the kernel's,
    and not among the files only the machine writes; sorted."""
    outside = [os.path.realpath(folder) + "/" for folder in own_folders] + [f"{folder}/" for folder in PSEUDO_FOLDERS]
    files = set()
    for path in paths:
        real = os.path.realpath(path)
        if (any(f"{real}/".startswith(folder) for folder in outside)
                or any(fnmatch.fnmatchcase(real, pattern) for pattern in MACHINE_FILES)):
            continue
        if not os.path.isdir(real):
            files.add(real)
    return sorted(files)


def checksums(text):
    """Path -> MD5 of a package's md5sums file ("MD5  PATH", the path without its leading /)."""
    return {"/" + path: digest for digest, _, path in (line.partition("  ") for line in text.splitlines()) if path}


def conffile_sums(shown):
    """Path -> MD5 of each configuration file that dpkg-query's ${Conffiles} lines name
    (" PATH MD5", or " PATH MD5 obsolete"), which dpkg --verify checks them by."""
    sums = {}
    for line in shown.splitlines():
        fields = line.split()
        if len(fields) in (2, 3) and fields[0].startswith("/"):
            sums[fields[0]] = fields[1]
    return sums


def package_sums(steps, step, packages):
    """Path -> the MD5s that the installed PACKAGES give it: their md5sums, and their
    configuration files as dpkg's database has them."""
    sums = {}
    info = pathlib.Path(DPKG_DATABASE, "info")
    for package in packages:
        # A package of several architectures' files by its name and architecture, another by its name.
        listed = next((found for name in (package, package.split(":")[0])
                       if (found := info / f"{name}.md5sums").exists()), None)
        if listed:
            for path, digest in checksums(listed.read_text(encoding="utf-8", errors="surrogateescape")).items():
                sums.setdefault(path, set()).add(digest)
    shown = steps.output(step, dpkg("dpkg-query", "--show", "--showformat=${Conffiles}\n", "--", *packages))
    for path, digest in conffile_sums(shown).items():
        sums.setdefault(path, set()).add(digest)
    return sums


def md5(path):
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "md5").hexdigest()


def own_files(maps, modules):
    """The files of the release's own process, by its /proc/self/maps and its loaded MODULES:
    each file mapped into it (the interpreter, libpython, libcrypto...) and each module's source
    (its bytecode never read: start.py)."""
    mapped = {fields[5] for line in maps.splitlines() if len(fields := line.split(None, 5)) == 6}
    sources = {module.__file__ for module in modules if isinstance(getattr(module, "__file__", None), str)}
    return {path for path in mapped | sources if path.startswith("/")}


def check_own(steps, step, own_folders):
    """The release's own Python as the build's files are checked: what it has loaded so far, those
    files of OWN_FOLDERS (the release's own modules among them) aside; as a part of STEP."""
    files = own_files(pathlib.Path("/proc/self/maps").read_text(), list(sys.modules.values()))
    check(steps, step, machine_files(files, own_folders), opener="the release's own Python loaded files")


def check(steps, step, files, opener="the build opened files"):
    """FILES, which the build opened, each held by a Debian package, not diverted and as that
    package's checksums have it, the queries a part of STEP; returns them. OPENER names who
    opened them in a refusal."""
    if not files:
        return files
    held = owners(steps, files, step)
    diverted = machine_diversions()
    sums = package_sums(steps, step, sorted({package for owner in held.values() if owner for package in owner}))
    faults = []
    for path in files:
        places = dict.fromkeys((path, old_place(path)))
        owner = held[path]
        if not owner:
            faults.append(f"{shell_quoted(path)} (no Debian package holds it)")
            continue
        by = next((diverted[place][0] for place in places if place in diverted), None)
        if by and by not in {package.split(":")[0] for package in owner}:
            faults.append(f"{shell_quoted(path)} (diverted {'locally' if by == 'LOCAL' else f'by {by}'})")
            continue
        known = set().union(*(sums.get(place, set()) for place in places))
        if md5(path) not in known:
            packages = ", ".join(owner)
            faults.append(f"{shell_quoted(path)} (changed since its package {packages} installed it)" if known
                          else f"{shell_quoted(path)} (its package {packages} has no checksum of it)")
    if faults:
        raise Refused(f"{opener} that are not Debian's as Debian ships them:"
                      + "".join(f"\n  {fault}" for fault in faults))
    steps.note(step, "\n".join(f"{path}: {', '.join(held[path])}" for path in files))
    return files
