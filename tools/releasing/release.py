"""tools/release: a release of this checkout's commit into dist/ (docs/releasing.md): the .deb,
the Linux tarball, the Windows zip, the MSI, a CycloneDX SBOM, the build record, and SHA256SUMS
naming each, built afresh from the commit's own files, in an environment of its own, with
Debian's own tools alone. Every input is checked before anything is built."""
import json
import pathlib
import shutil
import tempfile
import time

from . import build, settings, sign, source, tools, version
from .describe import describe_release
from .environment import network_of, settings_of, step_environment
from .processes import Processes, Steps
from .publish import Dist, sum_up
from .report import Refused, note
from .start import PYTHON

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parent.parent


def main(arguments, caller_environment):
    if arguments:
        note("usage: tools/release (its settings are environment variables: docs/releasing.md)")
        return 2
    processes = Processes()
    try:
        release(processes, caller_environment, pathlib.Path.cwd())
    except Refused as refusal:
        note(str(refusal))
        return 1
    except OSError as error:
        # A full disk, say: named, not a traceback.
        note(f"stopped: {error}")
        return 1
    return 0


def release(processes, caller_environment, caller_dir):
    project, folders = take_the_checkout()
    dist = Dist(project, folders["build"])
    dist.take()
    processes.on_stop(dist.stopped)
    processes.honour_signals()
    private = pathlib.Path(tempfile.mkdtemp())
    processes.on_stop(lambda _: shutil.rmtree(private, ignore_errors=True))
    try:
        given = settings_of(caller_environment)
        network = network_of(caller_environment)
        (private / "home").mkdir()
        steps = Steps(processes, folders["logs"], step_environment(private / "home", given))
        checkout = source.Checkout(steps, project, steps.env)

        own_checkout, release_time, signing = check_inputs(steps, checkout, given, network, caller_dir, private)
        # From here on every step gets the release's time, whether given or the commit's.
        given["SOURCE_DATE_EPOCH"] = str(release_time)
        steps.env = step_environment(private / "home", given)
        make_folders(folders)
        tools.install(steps, tools.PACKAGES + tuple(signing.tools if signing else ()), network)
        ran = tools.check(steps, signing.tools if signing else ())
        commit, changes = source.take(checkout, own_checkout, given.get("COMPUTERNAME_ALLOW_DIRTY") == "1",
                                      project, folders["source"], private)
        build.build(steps, folders["source"], folders["native"], folders["windows"], given)
        sign.sign(steps, signing, folders["windows"] / "computername.exe", release_time, network)
        build.package(steps, folders["native"], folders["windows"])
        for msi in sorted((folders["windows"] / "packages").glob("computername-*.msi")):
            sign.sign(steps, signing, msi, release_time, network)
        build.stage(folders["native"], folders["windows"], folders["staging"])
        describe(folders, commit, changes, ran, given)
        sum_up(folders["staging"])
        verify(steps, folders["staging"], signing)
        dist.publish(folders["staging"])
    finally:
        shutil.rmtree(private, ignore_errors=True)


def take_the_checkout():
    """This checkout, where the release may build, and the folders it writes."""
    project = PROJECT
    settings.project_path(str(project))
    folders = {"build": project / "build",
               **{name: project / folder for name, folder in settings.RELEASE_FOLDERS.items()}}
    for folder in (*folders.values(), project / "dist"):
        if folder.is_symlink() or (folder.exists() and not folder.is_dir()):
            what = "a link" if folder.is_symlink() else "not a folder"
            raise Refused(f"{folder} is {what}, where the release writes a folder of its own (and would"
                          " not follow a link out of the checkout): move it away or remove it")
    settings.writable_folders(project)
    return project, folders


def check_inputs(steps, checkout, given, network, caller_dir, private):
    """Every setting, and the checkout itself, before anything is built."""
    git_top, git_error = checkout.toplevel()
    own_checkout = settings.own_checkout(checkout.project, git_top, git_error)
    commit_time = checkout.commit_time() if own_checkout and "SOURCE_DATE_EPOCH" not in given else None
    release_time = settings.release_time(given.get("SOURCE_DATE_EPOCH"), commit_time, int(time.time()),
                                         checkout.project, git_top)
    if own_checkout:
        check_committed(checkout, given.get("COMPUTERNAME_ALLOW_DIRTY") == "1")
    settings.maintainer(given.get("COMPUTERNAME_MAINTAINER"))
    settings.winget_id(given.get("COMPUTERNAME_WINGET_ID"), settings.release_url(given.get("COMPUTERNAME_RELEASE_URL")))
    commit = checkout.git("rev-parse", "HEAD").strip() if own_checkout else None
    commits = int(checkout.git("rev-list", "--count", "HEAD")) if own_checkout else None
    # Recorded with the settings, so that a rebuild from a source archive carries it too.
    given["COMPUTERNAME_VERSION"], said = version.release_version(
        checkout.project, commit, commits, given.get("COMPUTERNAME_VERSION"), release_time)
    note(said)
    if given.get("COMPUTERNAME_SIGNING_CERT") or given.get("COMPUTERNAME_SIGNING_KEY"):
        # What checking the signing inputs runs, where a minimal machine lacks it.
        tools.install(steps, ("openssl", "curl") if given.get("COMPUTERNAME_TIMESTAMP_URL") else ("openssl",), network)
    signing = settings.signing(given.get("COMPUTERNAME_SIGNING_CERT"), given.get("COMPUTERNAME_SIGNING_KEY"),
                               given.get("COMPUTERNAME_SIGNING_PASSWORD_FILE"),
                               given.get("COMPUTERNAME_TIMESTAMP_URL"), given.get("COMPUTERNAME_TIMESTAMP_CA_FILE"),
                               str(caller_dir), str(private), int(time.time()), network)
    warning = settings.timestamp_warning(signing)
    if warning:
        note(warning)
    return own_checkout, release_time, signing


def check_committed(checkout, allow_dirty):
    """What the work tree holds beside the commit would not be released: it is named."""
    changes = checkout.changes()
    if not changes:
        return
    listed = "\n".join(changes)
    if not allow_dirty:
        raise Refused("uncommitted changes (or files Git was told to overlook); commit them, or set"
                      f" COMPUTERNAME_ALLOW_DIRTY=1:\n{listed}")
    note("COMPUTERNAME_ALLOW_DIRTY=1: releasing the changes to tracked files; untracked files are left out,"
         f" and overlooked ones released as committed:\n{listed}")


def make_folders(folders):
    for name in ("source", "native", "windows", "staging"):
        if folders[name].exists():
            shutil.rmtree(folders[name])
    for name in ("source", "staging"):
        folders[name].mkdir(parents=True)


def describe(folders, commit, changes, ran, given):
    """The SBOM, the build record, and with COMPUTERNAME_RELEASE_URL the package managers'
    manifests."""
    made = {"commit": commit, "uncommitted_changes": changes, "tools": ran, "source": str(folders["source"])}
    # Kept beside the builds, so that they can be described again by hand (python3 -m releasing.describe).
    (folders["build"] / "release-record.json").write_text(json.dumps(made) + "\n")
    try:
        describe_release(folders["staging"], folders["native"], folders["windows"], made, given)
    except SystemExit as failure:
        raise Refused(f"the describe step failed: {failure}") from None


def verify(steps, staging, signing):
    """What ships is what was built, and every signature holds, also as it will be checked
    after the certificate has expired where it is time-stamped."""
    command = [PYTHON, "-I", "-S", str(HERE / "start.py"), "check-release", str(staging)]
    if signing:
        command += ["--ca-file", str(signing.trusted), "--tsa-ca-file", str(signing.trusted)]
    steps.run("verify", command)
    if signing and signing.timestamp_url:
        steps.run("verify", [*command, "--at-time", str(signing.expiry + 86400)])
