"""The tools the release runs: installed where missing, as a step like the others; each found in
the system's folders alone, held by a Debian package, and byte for byte as dpkg's checksums
have it, so that the build record can name it and a rebuild install the same. Each query is a
part of the tools step, in its log."""
import glob
import os
import pathlib
import re
import shutil

from .environment import SYSTEM_PATH
from .facts import COMPILER_PARTS, COMPILERS
from .processes import Failed
from .report import Refused

# The packages that the release needs, dash among them for the shell below, and coreutils and
# libc-bin, whose programs and C.UTF-8 locale the build opens (each Essential, so that no other
# package depends on it, and a rebuild must know it needed), and strace, which watches what the
# build opens.
PACKAGES = ("cmake", "ninja-build", "g++", "binutils", "dpkg", "git", "python3", "g++-mingw-w64-x86-64-posix",
            "binutils-mingw-w64-x86-64", "wixl", "msitools", "libfaketime", "gzip", "xz-utils", "dash",
            "coreutils", "libc-bin", "strace")
# Packages whose files the build opens only where they are installed, though no tool depends on
# them, and which change no byte: locales' aliases, tzdata's UTC, and the distutils that CMake's
# probe of Python tries first (Debian 12's alone). A rebuild may install them as recorded.
READ_WHERE_INSTALLED = ("locales", "tzdata", "python3-distutils")
# Every program the release runs itself or through CMake (and the shell, through which Ninja and
# CMake run commands, and ldd, which names the libraries that the others load); signing adds its
# own. Coreutils' (date, touch) are checked with every file the build opens, by its trace.
PROGRAMS = ("cmake", "cpack", "ninja", "c++", "x86_64-w64-mingw32-g++-posix", "x86_64-w64-mingw32-windres",
            "dpkg-deb", "dpkg-query", "gzip", "xz", "wixl", "msibuild", "msiinfo", "msiextract",
            "git", "python3", "sh", "strace", "ldd")

# dpkg's database, named to every dpkg program the release runs: a file of /etc/dpkg/dpkg.cfg.d/
# could name another (an empty one, by which no file is held and none changed).
DPKG_DATABASE = "/var/lib/dpkg"

# What the MSI's build preloads into wixl and msibuild, which no ldd shows.
PRELOADED = "/usr/lib/*/faketime/libfaketime.so.1"


def dpkg(program, *arguments):
    """A command of dpkg or dpkg-query, on dpkg's own database whatever the
    machine's settings of dpkg name."""
    return [program, f"--admindir={DPKG_DATABASE}", *arguments]


def missing_packages(steps, packages):
    shown = steps.output("tools", dpkg("dpkg-query", "--show", "--showformat=${Package} ${db:Status-Status}\n",
                                   *packages), check=False)
    return [package for package in packages if package not in installed_packages(shown)]


def installed_packages(shown):
    """The packages that dpkg-query --show's lines of "${Package} ${db:Status-Status}" give as installed."""
    return {line.split()[0] for line in shown.splitlines() if line.endswith(" installed")}


def install(steps, packages, network):
    """The packages that are missing, through apt-get as root; otherwise named."""
    missing = missing_packages(steps, packages)
    if not missing:
        return
    if os.geteuid() != 0:
        raise Refused(f"this needs these Debian packages: {' '.join(missing)}\n"
                      f"Install them as root: apt-get install {' '.join(missing)}")
    env = {**steps.env, **network, "DEBIAN_FRONTEND": "noninteractive"}
    steps.run("tools", ["apt-get", "update"], env=env)
    steps.run("tools", ["apt-get", "install", "-y", "--no-install-recommends", "--", *missing], env=env)


def programs(names):
    """Each program as the system's folders find it; and the names of those that cannot be found."""
    found, missing = [], []
    for name in names:
        path = shutil.which(name, path=SYSTEM_PATH)
        (found.append(path) if path else missing.append(f"{name} (not found in {SYSTEM_PATH})"))
    return found, missing


def compiler_parts(steps):
    """The programs that each compiler runs, as it names them."""
    found, missing = [], []
    for compiler in COMPILERS:
        for part in COMPILER_PARTS:
            named = steps.output("tools", [compiler, f"-print-prog-name={part}"]).strip()
            path = named if os.path.isabs(named) else shutil.which(named, path=SYSTEM_PATH)
            (found.append(path) if path else missing.append(f"{named}, {compiler}'s {part}"))
    return found, missing


def loaded_libraries(ldd_output):
    """The shared libraries that ldd's output names, as the loader finds them: each on a line
    that begins with a tab, since ldd asked of several programs names each on a line of its own."""
    return re.findall(r"(?m)^\t.*?(/\S+) \(0x", ldd_output)


def libraries(steps, paths, step="tools"):
    """The shared libraries that the programs load, asked of ldd for them all at once. ldd stops
    at a program whose check by the loader crashes, having named it: those after it are asked
    again, so that it hides no other program's libraries."""
    found, left = set(), sorted(set(paths))
    while left:
        output = steps.output(step, ["ldd", *left], check=False)
        found |= set(loaded_libraries(output))
        named = set(output.splitlines())
        last = max((index for index, path in enumerate(left) if f"{path}:" in named), default=len(left) - 1)
        left = left[last + 1:]
    return sorted(found)


def old_place(path):
    """Where dpkg may know a file of merged /usr: by its place before the merge."""
    return re.sub(r"^/usr(/(s?bin|lib[^/]*)/)", r"\1", path)


def holders(listing):
    """The packages that hold each path dpkg-query --search names in LISTING, diversions aside."""
    held = {}
    for line in listing.splitlines():
        packages, _, path = line.partition(": ")
        if not packages.startswith(("diversion by", "local diversion")):
            held[path] = packages.split(", ")
    return held


def owners(steps, paths, step="tools"):
    """The packages that hold each path (by its real path, or by that path's old place), or None."""
    if not paths:
        return {}
    real = {path: os.path.realpath(path) for path in paths}
    old = {path: old_place(found) for path, found in real.items()}
    held = holders(steps.output(step, dpkg("dpkg-query", "--search",
                                           *sorted(set(real.values()) | set(old.values()))), check=False))
    return {path: held.get(real[path]) or held.get(old[path]) for path in paths}


def changed_files(steps, packages):
    """The files of PACKAGES that differ from what dpkg installed (configuration files aside,
    which are the machine's to change), and those of PACKAGES that dpkg says are not installed
    (which it verifies nothing of). No packages, nothing to verify: dpkg --verify alone would
    verify every package."""
    if not packages:
        return [], []
    try:
        return changed_paths(steps.output("tools", dpkg("dpkg", "--verify", *packages))), []
    except Failed as failed:
        # A changed file, as a package not installed, ends dpkg --verify with status 1.
        return changed_paths(failed.output), not_installed(failed.errors)


def not_installed(errors):
    """The packages that dpkg --verify's errors ("dpkg: package 'NAME' is not installed") name."""
    return re.findall(r"^dpkg: package '(.+)' is not installed$", errors, re.M)


def changed_paths(verified):
    """The paths of dpkg --verify's lines, configuration files aside: each line nine flags, a
    space, "c" for a configuration file, a space, the path."""
    return [line[12:] if len(line) > 12 else line for line in verified.splitlines() if line[10:11] != "c"]


def check_present(steps, names):
    """The programs NAMES that the checks of the inputs run, before the tools step, each
    Debian's and unchanged where it is installed (where it is not, nothing runs it yet)."""
    faults = unchanged(steps, programs(names)[0])
    if faults:
        raise Refused("the release runs Debian's own tools alone, as Debian ships them, and these are not:"
                      + "".join(f"\n  {fault}" for fault in faults))


def check(steps, signing_programs):
    """The programs the release will run, each Debian's and unchanged; returns their paths. The
    compilers are asked for their parts only once they are known to be Debian's own."""
    paths, faults = programs(PROGRAMS + tuple(signing_programs))
    faults += unchanged(steps, paths)
    if not faults:
        parts, faults = compiler_parts(steps)
        preloaded = sorted(glob.glob(PRELOADED))
        faults += unchanged(steps, parts + preloaded) + ([] if preloaded else [f"{PRELOADED} (no such file)"])
        paths += parts + preloaded
    if faults:
        raise Refused("the release runs Debian's own tools alone, as Debian ships them, and these are not:"
                      + "".join(f"\n  {fault}" for fault in faults))
    return paths


def unchanged(steps, paths):
    """What is wrong with the programs PATHS and then with the libraries they load (ldd runs a
    program's own loader, so only once the program is known): any that no package holds, and any
    file of their packages changed since it was installed."""
    faults = held_as_installed(steps, paths)
    return faults or held_as_installed(steps, libraries(steps, paths))


def diversions(text):
    """Each diverted path -> who diverted it (LOCAL, or a package) and the path it diverted it
    to, by TEXT, dpkg's diversions file: three lines a diversion, its path, where to and the
    package (":" for a local one). Read there, not from dpkg-divert --list, whose lines a path
    holding " to " makes ambiguous."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    if len(lines) % 3:
        raise Refused(f"{DPKG_DATABASE}/diversions is not three lines a diversion, as dpkg writes it")
    return {dpkg_path(path): ("LOCAL" if package == ":" else package, dpkg_path(to))
            for path, to, package in zip(lines[0::3], lines[1::3], lines[2::3])}


def dpkg_path(path):
    """PATH as dpkg reads it from its database: its leading slashes and "./" pairs skipped and one
    slash put back, so that a diversion written "//usr/bin/ninja" diverts /usr/bin/ninja."""
    return "/" + re.sub(r"^(?:/|\./)*", "", path)


def machine_diversions():
    """The diversions dpkg's own database holds (none where it has never written any)."""
    try:
        return diversions(pathlib.Path(DPKG_DATABASE, "diversions").read_text(encoding="utf-8", errors="surrogateescape"))
    except FileNotFoundError:
        return {}


def diverted(paths, held):
    """What is wrong with each of PATHS that a diversion has given another file's place (by its
    real path, or that path's old place): dpkg then checks the file diverted to, and not what
    runs. A package's diversion of its own file (dash's of /bin/sh) leaves it that package's."""
    listed = machine_diversions()
    faults = []
    for path in paths:
        real = os.path.realpath(path)
        for known in dict.fromkeys((real, old_place(real))):
            by, truename = listed.get(known, (None, None))
            if by and by not in {owner.split(":")[0] for owner in held.get(path) or []}:
                who = "locally" if by == "LOCAL" else f"by {by}"
                faults.append(f"{path} (diverted {who}: dpkg checks {truename} in its place)")
    return faults


def held_as_installed(steps, paths):
    held = owners(steps, paths)
    faults = [f"{path} (no Debian package holds {os.path.realpath(path)})" for path, owner in held.items()
              if not owner]
    faults += diverted(paths, held)
    packages = sorted({package for owner in held.values() if owner for package in owner})
    changed, unknown = changed_files(steps, packages)
    changed_owners = owners(steps, changed)
    return (faults + [f"{path} (changed since its package {', '.join(changed_owners[path] or ['?'])} installed it)"
                      for path in changed]
            + [f"{package} (dpkg says it is not installed, and so verifies none of its files)" for package in unknown])
