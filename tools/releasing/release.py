"""tools/release: a release of this checkout's commit into dist/ (docs/releasing.md): the .deb,
the Linux tarball, the Windows zip, the MSI, a CycloneDX SBOM, the build record, and SHA256SUMS
naming each, built afresh from the commit's own files, in an environment of its own, with
Debian's own tools alone. Every input is checked before anything is built."""
import dataclasses
import json
import pathlib
import shutil
import tempfile
import time

from . import opened, presets, settings as checks, sign, source, toolchain, version
from .describe import Made, describe_release
from .environment import network_of, settings_of, step_environment
from .facts import Settings, check_settings
from .folders import Folders
from .processes import Processes, Steps
from .publish import Dist, sum_up
from .report import Refused, note
from .start import FRESH_PYTHON, OPENSSL_CONFIG

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parent.parent


@dataclasses.dataclass(frozen=True)
class Caller:
    """What the release takes of whoever runs it: the settings, the proxies, the folder."""
    settings: Settings
    network: dict  # the proxy variables, for what reaches the network
    folder: pathlib.Path  # where relative paths are taken from


@dataclasses.dataclass(frozen=True)
class Inputs:
    """Every input, checked."""
    settings: Settings  # with SOURCE_DATE_EPOCH the release's time, given or the commit's
    own_checkout: bool  # whether the project is the top of a Git checkout of its own
    signing: sign.Signing | None  # None where nothing is signed

    @property
    def release_time(self):
        return int(self.settings.source_date_epoch)

    @property
    def signing_tools(self):
        return self.signing.tools if self.signing else ()


def main(arguments, caller_environment):
    if arguments:
        note("usage: tools/release (its settings are environment variables: docs/releasing.md)")
        return 2
    processes = Processes()
    try:
        release(processes, Caller(settings_of(caller_environment), network_of(caller_environment),
                                  pathlib.Path.cwd()))
    except Refused as refusal:
        note(str(refusal))
        return 1
    except OSError as error:
        # A full disk, say: named, not a traceback.
        note(f"stopped: {error}")
        return 1
    return 0


def release(processes, caller):
    """The release's steps, as docs/releasing.md tells them, each logging to
    build/release-logs/STEP.log; dist/ replaced only once every one has succeeded."""
    folders = Folders.of(PROJECT)
    dist = Dist(folders.project, folders.build)
    dist.take()
    processes.on_stop(dist.stopped)
    processes.honour_signals()
    private = pathlib.Path(tempfile.mkdtemp())
    processes.on_stop(lambda _: shutil.rmtree(private, ignore_errors=True))
    try:
        (private / "home").mkdir()
        # Nothing is logged, nor written in build/, until every input has been checked.
        steps = Steps(processes, None, step_environment(private / "home", caller.settings))
        # Git, which the checks of the inputs run first, Debian's and unchanged before it runs.
        toolchain.check_present(steps, ("git",))
        checkout = source.Checkout(steps, folders.project)
        inputs = check_inputs(steps, checkout, caller, private)
        settings, signing, network = inputs.settings, inputs.signing, caller.network
        # From here on every step gets the release's time, whether given or the commit's.
        steps.env = step_environment(private / "home", settings)
        folders.make()
        steps.logs = folders.logs

        # 1. tools: what is missing installed, every program Debian's own, unchanged, and the
        # tracer able to watch.
        toolchain.install(steps, toolchain.PACKAGES + inputs.signing_tools, network)
        ran = toolchain.check(steps, inputs.signing_tools)
        opened.check_own(steps, "tools", (HERE, private))
        opened.probe(steps, private)
        # 2. source: the commit's own files, in build/release-source/.
        commit, changes = source.take(checkout, inputs.own_checkout, bool(settings.allow_dirty), folders.source,
                                      private)
        # 3. configure and 4. build: both presets, traced, and every file of the machine that
        # they opened Debian's and unchanged before anything is signed.
        traced = opened.Traced(steps, folders.trace, private / "tmp")
        # The release's own, beside them: the OpenSSL configuration that every step is given.
        own = (folders.build, private, OPENSSL_CONFIG)
        presets.configure(traced, folders, settings)
        presets.build(traced, folders)
        traced.checked("build", own)
        # 5. sign: the program, before the zip and the MSI take it in; traced as the build is,
        # since what signs makes shipped bytes too.
        sign.sign(traced, signing, folders.windows / "computername.exe", inputs.release_time, network)
        # 6. package: the zip, the tarball and the .deb; 7. msi: the MSI, signed too once what
        # packaging opened has been checked as the build's was.
        presets.package(traced, folders)
        msi = presets.msi(traced, folders)
        read = traced.checked("msi", own)
        sign.sign(traced, signing, msi, inputs.release_time, network)
        # 8. stage: the four packages side by side, in build/release-dist/.
        presets.stage(steps, folders)
        # 9. describe: the SBOM, the build record, the manifests, and SHA256SUMS.
        describe(steps, folders, Made(commit, changes, ran, str(folders.source), read), settings)
        sign.sign_sums(traced, signing, folders.staging, network)
        # What signing opened, checked as the build's was, before anything is published.
        traced.checked("sign", own)
        # 10. verify: the release's own Python again, with what it has imported since; what ships
        # is what was built, and every signature holds.
        opened.check_own(steps, "verify", (HERE, private))
        verify(steps, folders.staging, signing)
        dist.publish(folders.staging)
    finally:
        shutil.rmtree(private, ignore_errors=True)


def check_inputs(steps, checkout, caller, private):
    """Every setting, and the checkout itself, before anything is built."""
    git_top, git_error = checkout.toplevel()
    own_checkout = source.own_checkout(checkout.project, git_top, git_error)
    given = caller.settings
    commit_time = checkout.commit_time() if own_checkout and given.source_date_epoch is None else None
    release_time = checks.release_time(given.source_date_epoch, commit_time, int(time.time()), checkout.project,
                                       git_top)
    settings = dataclasses.replace(given, source_date_epoch=str(release_time))
    check_settings(settings)
    if own_checkout:
        # Read before anything is written: the commit's tree, and the one released.
        for tree in {checkout.git("rev-parse", "HEAD^{tree}").strip(), checkout.tree(bool(settings.allow_dirty), private)}:
            checkout.checked_entries(tree)
        check_committed(checkout, bool(settings.allow_dirty))
    commit = checkout.git("rev-parse", "HEAD").strip() if own_checkout else None
    commits = int(checkout.git("rev-list", "--count", "HEAD")) if own_checkout else None
    carried, said = version.release_version(checkout.project, commit, commits, settings.version, release_time)
    # Recorded with the settings, so that a rebuild from a source archive carries it too.
    settings = dataclasses.replace(settings, version=carried)
    note(said)
    if settings.signing_cert or settings.signing_key:
        # What checking the signing inputs runs, where a minimal machine lacks it.
        tools = ("openssl", "curl") if settings.timestamp_url else ("openssl",)
        toolchain.install(steps, tools, caller.network)
        toolchain.check_present(steps, tools)
    signing = sign.inputs(steps, settings.signing_cert, settings.signing_key, settings.signing_password_file,
                          settings.timestamp_url, settings.timestamp_ca_file, str(caller.folder), str(private),
                          int(time.time()), caller.network)
    warning = sign.timestamp_warning(signing)
    if warning:
        note(warning)
    return Inputs(settings, own_checkout, signing)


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


def describe(steps, folders, made, settings):
    """The SBOM, the build record, with COMPUTERNAME_RELEASE_URL the package managers'
    manifests, and SHA256SUMS naming every file."""
    # Kept beside the builds, so that they can be described again by hand (python3 -m releasing.describe).
    (folders.build / "release-record.json").write_text(json.dumps(dataclasses.asdict(made)) + "\n")
    describe_release(steps, folders.staging, folders.native, folders.windows, made, settings)
    sum_up(folders.staging)
    steps.note("describe", (folders.staging / "SHA256SUMS").read_text().rstrip("\n"))


def verify(steps, staging, signing):
    """What ships is what was built, and every signature holds, also as it will be checked
    after the certificate has expired where it is time-stamped."""
    command = [*FRESH_PYTHON, str(HERE / "start.py"), "check-release", str(staging)]
    if signing:
        command += ["--ca-file", str(signing.trusted), "--tsa-ca-file", str(signing.trusted)]
    steps.run("verify", command)
    if signing and signing.timestamp_url:
        steps.run("verify", [*command, "--at-time", str(signing.expiry + 86400)])
