"""What of the caller's environment reaches the release: its settings, and for the steps that
reach the network the proxy variables; every step gets an environment built from nothing."""
import re

from .facts import SETTING_NAMES, settings_from
from .report import note
from .settings import shell_quoted, shown_value
from .start import OPENSSL_CONFIG

NETWORK = ("http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY")
# What CMake, the compilers, the loader, Python, Git and the packaging tools are known to read:
# named when left out, since the caller may have meant them. Anything else goes without a word.
TOOLCHAIN = re.compile(
    r"CMAKE_.*|CPACK_.*|CTEST_.*|CC|CXX|CPP|RC|AR|AS|LD|NM|RANLIB|STRIP|OBJCOPY|OBJDUMP|WINDRES|[A-Z]*FLAGS"
    r"|LDLIBS|CPATH|C_INCLUDE_PATH|CPLUS_INCLUDE_PATH|LIBRARY_PATH|COMPILER_PATH|GCC_.*|COLLECT_GCC.*"
    r"|DEPENDENCIES_OUTPUT|SUNPRO_DEPENDENCIES|LD_.*|PYTHON.*|GIT_.*|NINJA_.*|DPKG_.*|FAKETIME.*|WINE.*"
    r"|PKG_CONFIG.*")
# The system's folders, and only they, whatever the caller's PATH.
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"


def settings_of(caller):
    """The release's Settings that the caller set, with the toolchain's variables named as left out."""
    for name, value in sorted(caller.items()):
        if name not in SETTING_NAMES and name not in NETWORK and TOOLCHAIN.fullmatch(name):
            note(f"left out of the build, since it would change the bytes: {shell_quoted(name)}={shown_value(value)}")
    return settings_from({name: caller[name] for name in SETTING_NAMES if name in caller})


def network_of(caller):
    return {name: caller[name] for name in NETWORK if name in caller}


def tool_environment(home):
    """What every program of the release's commands sees: a fixed PATH, HOME, locale, time zone
    and OpenSSL configuration."""
    return {"PATH": SYSTEM_PATH, "HOME": str(home), "LC_ALL": "C.UTF-8", "TZ": "UTC", "OPENSSL_CONF": str(OPENSSL_CONFIG)}


def step_environment(home, settings):
    """What every step of the release sees: the tools' environment, and the settings."""
    return {**tool_environment(home), **settings.values()}
