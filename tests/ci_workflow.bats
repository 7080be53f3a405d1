#!/usr/bin/env bats
# The hosted-CI and release workflows, checked here, where they cannot run.
# Needs: SOURCE_DIR, ACTION_VALIDATOR, PROJECT_VERSION.

load helpers/run
load helpers/workflow

setup() {
    workflows=("$SOURCE_DIR"/.github/workflows/*.yml)
}

@test "every workflow passes the GitHub Actions workflow schema" {
    [[ -x $ACTION_VALIDATOR ]] || skip "the workflow checker is not installed: tools/test-all installs it, with npm"
    assert_equal "${#workflows[@]}" 4
    # The validator's schema (its latest release, 0.6.0) predates the "attestations" and
    # "artifact-metadata" permissions, which publishing needs: those lines are left out of what it
    # reads.
    local workflow checked=$BATS_TEST_TMPDIR/checked.yml permission
    for workflow in "${workflows[@]}"; do
        sed -E '/^ *(attestations|artifact-metadata): write$/d' "$workflow" >"$checked"
        run "$ACTION_VALIDATOR" "$checked"
        assert_success
        assert_output ''
    done
    for permission in attestations artifact-metadata; do
        assert_equal "$(grep -c "^ *$permission: write$" "$SOURCE_DIR/.github/workflows/release.yml")" 1
    done
}

@test "every action is pinned to a commit, with the version it is named" {
    local uses
    uses=$(grep -h -E '^ *(- )?uses: ' "${workflows[@]}" | grep -v 'uses: \./')
    assert [ -n "$uses" ]
    run grep -Ev 'uses: [a-z0-9-]+/[a-z0-9-]+@[0-9a-f]{40} # v[0-9]+\.[0-9]+\.[0-9]+$' <<<"$uses"
    assert_output ''
    # Runners run Node 24 and no longer Node 20: each action at a release made for Node 24.
    #     action                      first Node 24 major
    local node24=(
        actions/checkout            5
        actions/upload-artifact     6
        actions/download-artifact   7
        actions/attest              4
    )
    local action major i
    while read -r action major; do
        for ((i = 0; i < ${#node24[@]}; i += 2)); do
            [[ $action != "${node24[i]}" ]] || break
        done
        ((i < ${#node24[@]})) || fail "$action: not known to run on Node 24"
        ((major >= node24[i + 1])) || fail "$action v$major predates its Node 24 release v${node24[i + 1]}"
    done < <(sed -E 's/.*uses: ([^@]+)@[0-9a-f]+ # v([0-9]+)\..*/\1 \2/' <<<"$uses" | sort -u)
}

@test "every workflow preset, script, test and workflow that a workflow names exists" {
    local presets named
    presets=$(python3 -c 'import json, sys; print(*(p["name"] for p in json.load(open(sys.argv[1]))["workflowPresets"]), sep="\n")' \
        "$SOURCE_DIR/CMakePresets.json")
    for named in $(grep -h -o -E -- '--workflow --preset [a-z0-9-]+' "${workflows[@]}" | cut -d' ' -f3 | sort -u); do
        grep -qx "$named" <<<"$presets" || fail "no workflow preset named $named"
    done
    for named in $(grep -h -o -E '(\./\.github/workflows|tests|tools|res)/[A-Za-z0-9_./-]*[A-Za-z0-9_]' "${workflows[@]}" | sort -u); do
        [[ -e $SOURCE_DIR/$named ]] || fail "no file $named"
    done
}

@test "the job graph: CI on branches and pull requests, the Windows jobs after Debian 12 alone, containers that can make namespaces, re-runs that replace" {
    run python3 - "$SOURCE_DIR/.github/workflows" <<'EOF'
import pathlib, sys, yaml
folder = pathlib.Path(sys.argv[1])
load = lambda name: yaml.safe_load((folder / name).read_text())
ci, release = load("ci.yml"), load("release.yml")
triggers = ci[True]  # YAML 1.1 reads the key "on" as true
print("ci on:", sorted(triggers), "branches:", triggers["push"].get("branches"), "tags:", triggers["push"].get("tags"))
for name, workflow in (("ci", ci), ("release", release)):
    for job_name, job in workflow["jobs"].items():
        if job.get("uses") == "./.github/workflows/windows-release.yml":
            needs = [job["needs"]] if isinstance(job["needs"], str) else job["needs"]
            print(name, job_name, "needs", *(f"{n}={workflow['jobs'][n]['with']['debian']}" for n in needs))
debian = load("debian.yml")["jobs"]["debian"]
print("debian container:", debian["container"].get("options"))
print("debian tests:", next(step for step in debian["steps"] if step.get("name") == "Test").get("env"))
for name, workflow in (("ci", ci), ("release", release)):
    for job_name, job in workflow["jobs"].items():
        if job.get("uses") == "./.github/workflows/debian.yml":
            print(name, job_name, "maintainer:", job["with"].get("maintainer"), "published:", job["with"].get("published"))
names = [step.get("name", step.get("uses")) for step in debian["steps"]]
check = debian["steps"][0]
print("debian first step:", check["name"], "if:", check.get("if"), "before Test:", names.index(check["name"]) < names.index("Test"))
print("debian release env:", next(step for step in debian["steps"] if step.get("name") == "Release")["env"]["COMPUTERNAME_MAINTAINER"])
for path in sorted(folder.glob("*.yml")):
    for job in load(path.name)["jobs"].values():
        for step in job.get("steps", []):
            if step.get("uses", "").startswith("actions/upload-artifact@"):
                print(path.name, "upload overwrite:", step["with"].get("overwrite"))
EOF
    assert_success
    assert_line "ci on: ['pull_request', 'push'] branches: ['**'] tags: None"
    assert_line 'ci windows-release needs debian-12=12'
    assert_line 'release windows needs build=12'
    # The Debian containers can make the namespaces and the FUSE file systems that the tests
    # need, and the personalities that reprotest's setarch asks for; a test that cannot fails
    # rather than skip.
    assert_line 'debian container: --cap-add=SYS_ADMIN --security-opt apparmor=unconfined --security-opt seccomp=unconfined --device /dev/fuse'
    assert_line "debian tests: {'REQUIRE_NAMESPACES': '1', 'REQUIRE_FUSE': '1'}"
    # A published release is refused without a maintainer before anything is built; CI's releases
    # take tools/release's own.
    assert_line 'ci debian-12 maintainer: None published: None'
    assert_line 'ci debian-13 maintainer: None published: None'
    assert_line 'release build maintainer: ${{ vars.COMPUTERNAME_MAINTAINER }} published: True'
    assert_line 'debian first step: The published release names its maintainer if: inputs.published before Test: True'
    assert_line 'debian release env: ${{ inputs.maintainer }}'
    assert_equal "$(grep -c 'upload overwrite:' <<<"$output")" 2
    refute_line --partial 'upload overwrite: None'
    # The publish job makes the release only where there is none, and replaces its files.
    grep -q 'gh release view "$TAG" .* ||$' "$SOURCE_DIR/.github/workflows/release.yml"
    grep -q 'gh release upload "$TAG" .*--clobber' "$SOURCE_DIR/.github/workflows/release.yml"
}

@test "the jobs whose steps the tests run declare the shell that the tests run them with" {
    run python3 - "$SOURCE_DIR/.github/workflows" <<'EOF'
import pathlib, sys, yaml
folder = pathlib.Path(sys.argv[1])
for name, job_name in (("debian.yml", "debian"), ("release.yml", "publish")):
    job = yaml.safe_load((folder / name).read_text())["jobs"][job_name]
    print(name, job_name, "shell:", job.get("defaults", {}).get("run", {}).get("shell"),
          "steps with their own:", [step["name"] for step in job["steps"] if "shell" in step])
EOF
    assert_success
    assert_line "debian.yml debian shell: ${step_shell[0]} steps with their own: []"
    assert_line "release.yml publish shell: ${step_shell[0]} steps with their own: []"
    # The runner's command line for "shell: bash", as GitHub documents it.
    assert_equal "${step_shell[*]}" 'bash --noprofile --norc -eo pipefail'
}

@test "the Debian job reads the version, refuses a tag that does not name it, and releases to the tag's address" {
    local work=$BATS_TEST_TMPDIR/work version_step tag_step release_step
    mkdir -p "$work/tools"
    cp "$SOURCE_DIR/CMakeLists.txt" "$work/"
    version_step=$(workflow_script 'The version in CMakeLists.txt')
    tag_step=$(workflow_script 'The tag names that version')
    release_step=$(workflow_script Release)
    (cd "$work" && GITHUB_ENV=$work/env "${step_shell[@]}" "$version_step")
    assert_equal "$(<"$work/env")" "RELEASE_VERSION=$PROJECT_VERSION"
    # A changelog whose Unreleased section lists nothing, and one that lists a change.
    local section="## [$PROJECT_VERSION] - 2026-12-20"$'\n\n''- It.'$'\n'
    local released="## [Unreleased]"$'\n\n'"$section" unreleased="## [Unreleased]"$'\n\n''- Later.'$'\n\n'"$section"
    #     TAG                       changelog                              status
    local cases=(
        "v$PROJECT_VERSION"         "$released"                            0
        "$PROJECT_VERSION"          "$released"                            1
        v99.0.0                     "$released"                            1
        "v$PROJECT_VERSION-rc1"     "$released"                            1
        "v$PROJECT_VERSION"         "$unreleased"                          1
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        printf '%s' "${cases[i + 1]}" >"$work/CHANGELOG.md"
        run env -C "$work" TAG="${cases[i]}" RELEASE_VERSION=$PROJECT_VERSION "${step_shell[@]}" "$tag_step"
        assert_equal "TAG=${cases[i]}: $status" "TAG=${cases[i]}: ${cases[i + 2]}"
    done
    assert_output "CHANGELOG.md lists unreleased changes: move them under ## [$PROJECT_VERSION] before tagging"
    # The release step's own text, with a release that only says where it would publish and whom
    # it names as the maintainer. The workflow hands on an empty one where it is given none.
    printf '#!/bin/sh\necho "$COMPUTERNAME_RELEASE_URL"\necho "${COMPUTERNAME_MAINTAINER-none}"\n' >"$work/tools/release"
    chmod +x "$work/tools/release"
    #     COMPUTERNAME_MAINTAINER       what the release gets
    local maintainers=(
        ''                              none
        'Zoë Example <zoe@example.org>' 'Zoë Example <zoe@example.org>'
    )
    for ((i = 0; i < ${#maintainers[@]}; i += 2)); do
        run env -C "$work" GITHUB_SERVER_URL=https://github.com GITHUB_REPOSITORY=example/computername \
            RELEASE_VERSION=$PROJECT_VERSION COMPUTERNAME_MAINTAINER="${maintainers[i]}" "${step_shell[@]}" "$release_step"
        assert_success
        assert_equal "$output" "https://github.com/example/computername/releases/download/v$PROJECT_VERSION"$'\n'"${maintainers[i + 1]}"
    done
}

@test "a published release stops, before its tests, without a maintainer for the .deb" {
    local check_step
    check_step=$(workflow_script 'The published release names its maintainer')
    run env COMPUTERNAME_MAINTAINER= "${step_shell[@]}" "$check_step"
    assert_failure 1
    assert_output "No maintainer for the published .deb: set the repository variable COMPUTERNAME_MAINTAINER to 'Name <address>'"
    run env COMPUTERNAME_MAINTAINER='Zoë Example <zoe@example.org>' "${step_shell[@]}" "$check_step"
    assert_success
    assert_output ''
}

@test "the GitHub release's notes are the changelog's section for the tag's version, and a version with none is not published" {
    local work=$BATS_TEST_TMPDIR/work publish_step
    publish_step=$(workflow_script 'Publish every file of dist/' release.yml publish)
    mkdir -p "$work/packaging" "$work/bin" "$work/temp" "$work/release/dist"
    : >"$work/release/dist/SHA256SUMS"
    # Stand-ins: a changelog script with a section for every version but 9.9.9, and a gh that
    # records what it is asked, finds a release only where one is EXISTING, and fails to upload
    # where told to.
    cat >"$work/packaging/changelog.py" <<'EOF'
import sys
with open("changelog.log", "a") as log:
    print(*sys.argv[1:], file=log)
if sys.argv[3] == "9.9.9":
    sys.exit(1)
print(f"### Fixed\n\n- In {sys.argv[3]}.")
EOF
    cat >"$work/bin/gh" <<'EOF'
#!/bin/sh
echo "$*" >>gh.log
case "$1 $2" in
"release view") [ -n "$EXISTING" ] ;;
"release upload") [ -z "$UPLOAD_FAILS" ] ;;
esac
EOF
    chmod +x "$work/bin/gh"
    publish() { # TAG PRIVATE [VAR=VALUE...]
        rm -f "$work"/*.log "$work/temp/notes.md"
        run env -C "$work" PATH="$work/bin:$PATH" RUNNER_TEMP="$work/temp" TAG="$1" \
            REPOSITORY=example/computername PRIVATE="$2" "${@:3}" "${step_shell[@]}" "$publish_step"
    }
    local section="### Fixed

- In $PROJECT_VERSION.
"
    local check="Check the files with: \`sha256sum --check SHA256SUMS\` (with \`--ignore-missing\` for some of them)"
    local verify="Verify where one was built with: \`gh attestation verify FILE --repo example/computername\`"

    local view="release view v$PROJECT_VERSION --repo example/computername"
    local upload="release upload v$PROJECT_VERSION --repo example/computername --clobber release/dist/SHA256SUMS"
    local published="release edit v$PROJECT_VERSION --repo example/computername --draft=false"
    # A draft, which takes files, published once it holds them all, as an immutable release
    # needs.
    publish "v$PROJECT_VERSION" false
    assert_success
    assert_equal "$(<"$work/changelog.log")" "notes CHANGELOG.md $PROJECT_VERSION"
    assert_equal "$(<"$work/gh.log")" "$view
release create v$PROJECT_VERSION --repo example/computername --draft --title computername $PROJECT_VERSION --notes-file $work/temp/notes.md
$upload
$published"
    # A re-run: the draft that a run left gets the files, and is published.
    publish "v$PROJECT_VERSION" false EXISTING=1
    assert_success
    assert_equal "$(<"$work/gh.log")" "$view"$'\n'"$upload"$'\n'"$published"
    # A file that does not reach the release: it stays a draft.
    publish "v$PROJECT_VERSION" false UPLOAD_FAILS=1
    assert_failure
    assert_equal "$(tail -n 1 "$work/gh.log")" "$upload"
    assert_equal "$(<"$work/temp/notes.md")" "$section"$'\n'"$check"$'\n\n'"$verify"
    # A private repository's release has no attestations to verify.
    publish "v$PROJECT_VERSION" true
    assert_success
    assert_equal "$(<"$work/temp/notes.md")" "$section"$'\n'"$check"
    # No section for the version: no release is made, nothing is uploaded.
    publish v9.9.9 false
    assert_failure
    assert_equal "$(<"$work/changelog.log")" "notes CHANGELOG.md 9.9.9"
    assert [ ! -e "$work/gh.log" ]
}

@test "the checkers install, strictly, on the Node.js of each Debian release that the jobs test on" {
    # Debian's nodejs: 18.20.4 in Debian 12, 20.19.2 in Debian 13, which the test command installs
    # in a container job, where no other Node.js is on PATH; and every nodejs that this machine's
    # apt offers, where it has its lists.
    local versions=(18.20.4 20.19.2)
    versions+=($(apt-cache madison nodejs 2>/dev/null | awk -F' [|] ' '{ sub(/^[0-9]+:/, "", $2); sub(/[-+~].*/, "", $2); print $2 }'))
    run "$BATS_TEST_DIRNAME/helpers/node_engines.py" "$SOURCE_DIR/tools/checkers/package-lock.json" "${versions[@]}"
    assert_success
    assert_output 'checked'
    grep -q 'npm ci --prefix tools/checkers .*--engine-strict' "$SOURCE_DIR/tools/test-all"
}

# engine_ranges: sets node_versions and ranges, a table of engines.node ranges and, for each of
# those versions, whether npm installs a package with that range on it.
engine_ranges() {
    node_versions=(16.20.2 18.20.4 20.19.2)
    #   range                               16.20.2 18.20.4 20.19.2
    ranges=(
        '^16.0.0'                           yes     no      no
        '^18.0.0'                           no      yes     no
        '^0.10.0'                           no      no      no
        '^0'                                no      no      no
        '~18.19.0'                          no      no      no
        '~18.20'                            no      yes     no
        '~18'                               no      yes     no
        '18.x'                              no      yes     no
        '20'                                no      no      yes
        '20.19'                             no      no      yes
        '=18.20.4'                          no      yes     no
        'v20.19.2'                          no      no      yes
        '>=18'                              no      yes     yes
        '>= 14'                             yes     yes     yes
        '>18.20'                            no      no      yes
        '>20.19.1'                          no      no      yes
        '<=18.20'                           yes     yes     no
        '<20'                               yes     yes     no
        '>=18 <20'                          no      yes     no
        '16 - 18'                           yes     yes     no
        '16.20.2 - 20.19.1'                 yes     yes     no
        '^14.17.0 || ^16.13.0 || >=18.0.0'  yes     yes     yes
        '>=16 || 14 >=14.17'                yes     yes     yes
        '^12.17.0 || ^14.13 || >=16.0.0'    yes     yes     yes
        '^18.20.5 || ^20.19.3'              no      no      no
        '*'                                 yes     yes     yes
    )
}

@test "the engine check reads a range as npm does, and leaves out the optional packages" {
    engine_ranges
    local lock=$BATS_TEST_TMPDIR/package-lock.json width=$((${#node_versions[@]} + 1)) i j expected=()
    # A lock with a package for each range, and an optional one that no version could install.
    python3 - "$lock" "$width" "${ranges[@]}" <<'EOF'
import json, sys
lock, width, table = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
packages = {"": {"name": "engines"}, "node_modules/optional-part": {"optional": True, "engines": {"node": "<0.1"}}}
for row in range(0, len(table), width):
    packages[f"node_modules/range-{row // width}"] = {"engines": {"node": table[row]}}
json.dump({"lockfileVersion": 3, "packages": packages}, open(lock, "w"))
EOF
    for ((i = 0; i < ${#ranges[@]}; i += width)); do
        for ((j = 0; j < ${#node_versions[@]}; j++)); do
            [[ ${ranges[i + 1 + j]} == yes ]] ||
                expected+=("node_modules/range-$((i / width)) ${ranges[i]} ${node_versions[j]}")
        done
    done
    run "$BATS_TEST_DIRNAME/helpers/node_engines.py" "$lock" "${node_versions[@]}"
    assert_failure 1
    assert_equal "$(sort <<<"$output")" "$(printf '%s\n' "${expected[@]}" | sort)"
}

@test "the engine ranges' table is what npm's own semver says" {
    local npm_cli
    npm_cli=$(readlink -f "$(command -v npm)") || skip "no npm here: tools/test-all installs it"
    engine_ranges
    # npm judges engines with node-semver, where the prerelease versions count too.
    run node - "$npm_cli" "${#node_versions[@]}" "${node_versions[@]}" "${ranges[@]}" <<'EOF'
const path = require("path");
const [npmCli, count, ...rest] = process.argv.slice(2);
let semver;
try {
    semver = require(require.resolve("semver", { paths: [path.dirname(npmCli)] }));
} catch {
    console.log("no semver beside npm");
    process.exit(3);
}
const versions = rest.slice(0, count), table = rest.slice(count);
for (let row = 0; row < table.length; row += versions.length + 1)
    versions.forEach((version, column) => {
        const accepted = semver.satisfies(version, table[row], { includePrerelease: true }) ? "yes" : "no";
        if (accepted !== table[row + 1 + column]) console.log(`${table[row]} ${version}: npm says ${accepted}`);
    });
EOF
    ((status != 3)) || skip "$output"
    assert_success
    assert_output ''
}

@test "the test command installs the checkers without their optional parts: its install holds the lock's other packages, and those alone" {
    # Read from the folders that the install left, which every npm lays out as the lock places
    # them, and not from npm's messages: npm 9.2.0 (Debian 12's) names no package in a dry run.
    local checkers=$SOURCE_DIR/tools/checkers
    [[ -e $checkers/node_modules ]] || skip "the checkers are not installed: tools/test-all installs them, with npm"
    cmp -s "$checkers/package-lock.json" "$checkers/node_modules/.installed-lock" ||
        fail "tools/checkers/node_modules is not the install of its package-lock.json: run tools/test-all"
    run python3 - "$checkers" <<'EOF'
import json, pathlib, sys
checkers = pathlib.Path(sys.argv[1])

def installed(folder):
    """The places of the packages in FOLDER, a node_modules, and in theirs, as the lock names them."""
    for entry in sorted(folder.iterdir()):
        if entry.name.startswith("@"):
            yield from installed(entry)
        elif not entry.name.startswith(".") and (entry / "package.json").is_file():
            yield entry.relative_to(checkers).as_posix()
            if (entry / "node_modules").is_dir():
                yield from installed(entry / "node_modules")

lock = json.loads((checkers / "package-lock.json").read_text())["packages"]
print("optional in the lock:", sum(1 for package in lock.values() if package.get("optional")))
planned = {name for name, package in lock.items() if name and not package.get("optional")}
found = set(installed(checkers / "node_modules"))
print("installed, not planned:", *sorted(found - planned))
print("planned, not installed:", *sorted(planned - found))
EOF
    assert_success
    # The lock has optional parts to leave out, and the install has left them out.
    assert_line --regexp '^optional in the lock: [1-9][0-9]*$'
    assert_line 'installed, not planned:'
    assert_line 'planned, not installed:'
}

@test "winget's release and the module that installs it are pinned, each by its own number" {
    run python3 - "$SOURCE_DIR/.github/workflows/windows-release.yml" <<'EOF'
import sys, yaml
job = yaml.safe_load(open(sys.argv[1]))["jobs"]["test"]
print("release:", job["env"]["WINGET_RELEASE"])
print("module:", job["env"]["WINGET_MODULE_VERSION"])
step = next(step for step in job["steps"] if step.get("name") == "Install the pinned winget")
print("token:", step.get("env"))
print(step["run"])
EOF
    assert_success
    # A release tag of winget's, such as v1.12.440, and not a preview's (v1.13.100-preview).
    assert_line --regexp '^release: v[0-9]+\.[0-9]+\.[0-9]+$'
    assert_line --regexp '^module: [0-9]+\.[0-9]+\.[0-9]+$'
    assert_line 'if ($version -ne $env:WINGET_RELEASE) {'
    # Through PSResourceGet, which PowerShell 7 has, at that very version (a bare one is exact to
    # it), trusted for this command alone; no NuGet provider, which PowerShell 7 cannot bootstrap.
    assert_line --regexp '^ *Install-PSResource -Name Microsoft.WinGet.Client -Version \$env:WINGET_MODULE_VERSION -Repository PSGallery -TrustRepository( |$)'
    refute_output --regexp 'Install-PackageProvider|Install-Module|Set-PSResourceRepository|Set-PSRepository'
    # GitHub's API asked with the job's token, under both names that the module reads.
    assert_line "token: {'GH_TOKEN': '\${{ github.token }}', 'GITHUB_TOKEN': '\${{ github.token }}'}"
    assert_line --regexp '^ *Import-Module -Name Microsoft.WinGet.Client -RequiredVersion \$env:WINGET_MODULE_VERSION$'
    assert_line --regexp '^ *Repair-WinGetPackageManager -Version \$env:WINGET_RELEASE -Force$'
    refute_output --regexp '-Latest|Update-Module'
}

@test "the manifests are validated by the pinned winget alone, and a warning fails the step" {
    local work=$BATS_TEST_TMPDIR/work validate_step release i
    validate_step=$(workflow_script 'Validate the winget manifests' windows-release.yml test)
    release=$(python3 -c 'import sys, yaml; print(yaml.safe_load(open(sys.argv[1]))["jobs"]["test"]["env"]["WINGET_RELEASE"])' \
        "$SOURCE_DIR/.github/workflows/windows-release.yml")
    mkdir -p "$work/bin" "$work/release/dist"
    echo 'ManifestType: installer' >"$work/release/dist/winget.Example.Computername.installer.yaml"
    # A stand-in winget: the version it is told to report, on a Windows line, and for validate
    # the answer and status it is told to give, with its arguments recorded.
    cat >"$work/bin/winget" <<'EOF'
#!/bin/sh
if [ "$1" = --version ]; then printf '%s\r\n' "$REPORTED"; exit 0; fi
echo "$*" >validate.log
printf '%s\r\n' "$ANSWER"
exit "$ANSWER_STATUS"
EOF
    chmod +x "$work/bin/winget"
    #     winget --version      winget validate says                          its status  the step's
    local cases=(
        "$release"              'Manifest validation succeeded.'              0           0
        v1.6.10121              'Manifest validation succeeded.'              0           1
        "$release-preview"      'Manifest validation succeeded.'              0           1
        ''                      'Manifest validation succeeded.'              0           1
        "$release"              'Manifest validation succeeded with warnings.' 0          1
        "$release"              'Manifest Error: Field value is not supported.' 1         1
    )
    for ((i = 0; i < ${#cases[@]}; i += 4)); do
        rm -f "$work/validate.log"
        # The module pinned at another number than the release, so that a step comparing winget's
        # version with the module's is seen.
        run env -C "$work" PATH="$work/bin:$PATH" WINGET_RELEASE="$release" WINGET_MODULE_VERSION=1.11.440 \
            REPORTED="${cases[i]}" ANSWER="${cases[i + 1]}" ANSWER_STATUS="${cases[i + 2]}" python3 "$validate_step"
        assert_equal "'${cases[i]}', '${cases[i + 1]}': $status" "'${cases[i]}', '${cases[i + 1]}': ${cases[i + 3]}"
        if [[ ${cases[i]} == "$release" ]]; then
            assert_equal "$(<"$work/validate.log")" 'validate --disable-interactivity --manifest winget-manifests'
            assert_equal "$(ls "$work/winget-manifests")" Example.Computername.installer.yaml
            assert_line --partial "${cases[i + 1]}"
        else
            assert_output "winget is ${cases[i]}, not the pinned $release"
            assert [ ! -e "$work/validate.log" ]
        fi
    done
}
