#!/usr/bin/env bats
# tools/rebuild RECORD: a release made again from its build record alone, here, and compared with
# the record; the record read as data, never run; and what the record says of the release. The
# release is the shared one (tests/release_made.bats), rebuilt in a copy of its checkout. Its cases
# may run side by side: those that rebuild in a checkout have one of their own.
# Needs: SOURCE_DIR, PROJECT_VERSION, SHARED_RELEASE.

load helpers/run
load helpers/same_bytes
load helpers/shared_release

setup_file() {
    export CHECKOUT=$BATS_FILE_TMPDIR/checkout RECORD=$BATS_FILE_TMPDIR/released.buildinfo VERSION=$SHARED_VERSION
    copy_released "$CHECKOUT"
    cp "$RELEASED/dist/computername-$VERSION.buildinfo" "$RECORD"
}

# field NAME RECORD: the entries of the record's field NAME, one a line, without their indent.
field() {
    sed -n "/^$1:/,/^[^ ]/s/^ //p" "$2"
}

# in_mount_namespace COMMAND...: COMMAND as root of a mount namespace of its own, with stand-ins
# for apt-get and dpkg that write down that they ran (in $BATS_TEST_TMPDIR/installer-ran) and
# fail, so that nothing is installed (dpkg still tells the architectures, which apt-cache asks);
# skips where no namespace can be made.
in_mount_namespace() {
    local namespace stand_in=$BATS_TEST_TMPDIR/stand-in
    mount_namespace
    cp /usr/bin/dpkg "$BATS_TEST_TMPDIR/dpkg"
    cat >"$stand_in" <<EOF
#!/bin/sh
case "\$*" in --print-architecture | --print-foreign-architectures) exec "$BATS_TEST_TMPDIR/dpkg" "\$@" ;; esac
echo "\$0 \$*" >>"$BATS_TEST_TMPDIR/installer-ran"
exit 1
EOF
    chmod +x "$stand_in"
    run "${namespace[@]}" bash -c 'mount --bind "$0" /usr/bin/apt-get && mount --bind "$0" /usr/bin/dpkg &&
        exec "$@"' "$stand_in" "$@"
}

@test "the record of a release made with COMPUTERNAME_RELEASE_URL names it, and the winget identifier, in Environment" {
    run field Environment "$RECORD"
    assert_output "SOURCE_DATE_EPOCH=$(git -C "$CHECKOUT" log -1 --format=%ct)
COMPUTERNAME_MAINTAINER='Jöhn O'\"'\"'Brien-Smith <j@example.org>'
COMPUTERNAME_RELEASE_URL=$SHARED_URL
COMPUTERNAME_WINGET_ID=$SHARED_WINGET_ID
COMPUTERNAME_VERSION=$VERSION"
}

@test "the record names the packages of the shared libraries that each compiler's cc1plus loads, as ldd finds them" {
    local depends compiler cc1plus library owner libraries=()
    depends=$(field Installed-Build-Depends "$RECORD" | cut -d' ' -f1)
    for compiler in c++ x86_64-w64-mingw32-g++-posix; do
        cc1plus=$("$compiler" -print-prog-name=cc1plus)
        for library in $(ldd "$cc1plus" | grep -o '/[^ ]* (0x' | cut -d' ' -f1); do
            libraries+=("$library")
            owner=$(dpkg-query --search "$(realpath "$library")" 2>/dev/null ||
                dpkg-query --search "$(realpath "$library" | sed -E 's|^/usr(/lib[^/]*/)|\1|')")
            owner=${owner%%: *}
            grep -qx -- "$owner" <<<"$depends" || fail "$cc1plus loads $library, of $owner, which the record does not name"
        done
    done
    # Among them, GCC's own: the libraries of ISL, MPC, MPFR and GMP.
    local expected
    for expected in libisl libmpc libmpfr libgmp; do
        printf '%s\n' "${libraries[@]}" | grep -q "/$expected[.]so" || fail "cc1plus loads no $expected here"
        grep -q "^$expected[0-9]*:" <<<"$depends" || fail "the record names no package of $expected"
    done
}

@test "tools/rebuild with the record of a release made here gives the same packages" {
    local CHECKOUT=$BATS_TEST_TMPDIR/checkout
    copy_released "$CHECKOUT"
    run "$CHECKOUT/tools/rebuild" "$RECORD"
    assert_success
    assert_line "rebuild: every package is the one the record names: computername-$VERSION-Linux.tar.gz, computername-$VERSION-win64.msi, computername-$VERSION-win64.zip, computername-$VERSION.cdx.json, computername_${VERSION}_amd64.deb, scoop.computername.json, winget.Example.Computername.installer.yaml, winget.Example.Computername.locale.en-US.yaml, winget.Example.Computername.yaml"
    # The rebuild released with the recorded settings: the manifests are there again.
    assert_same_bytes "$RECORD" "$CHECKOUT/dist/computername-$VERSION.buildinfo"
    assert [ -s "$CHECKOUT/dist/scoop.computername.json" ]

    # What it says of a package that differs is a table of tests/unit/test_rebuild.py.
}

# replace_the_program DIST PROGRAM: DIST's .deb and tarball with PROGRAM in place of the program,
# and every description written again as one who controls the download page would: the .deb's
# md5sums, the SBOM's hash and serial number, the build record's sums and SHA256SUMS.
replace_the_program() {
    local tree=$BATS_TEST_TMPDIR/tree deb
    deb=$(echo "$1"/*.deb)
    dpkg-deb --raw-extract "$deb" "$tree"
    cp "$2" "$tree/usr/bin/computername"
    (cd "$tree" && find usr -type f -printf '%P\0' | LC_ALL=C sort -z | (cd usr && xargs -0 md5sum) |
        sed 's|  |  usr/|' >DEBIAN/md5sums)
    dpkg-deb --root-owner-group -Zgzip --build "$tree" "$deb" >/dev/null
    rm -rf "$tree"
    python3 -c 'import hashlib, io, json, pathlib, re, sys, tarfile, uuid
dist, program = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]).read_bytes()
tarball = next(dist.glob("*.tar.gz"))
with tarfile.open(tarball) as archive:
    members = [(member, archive.extractfile(member).read() if member.isfile() else None) for member in archive]
with tarfile.open(tarball, "w:gz", format=tarfile.GNU_FORMAT) as archive:
    for member, data in members:
        if member.name.endswith("/bin/computername"):
            data, member.size = program, len(program)
        archive.addfile(member, io.BytesIO(data) if data is not None else None)
sbom = next(dist.glob("*.cdx.json"))
bom = json.loads(sbom.read_text())
for component in bom["components"]:
    if component.get("name") == "computername":
        for digest in component["hashes"]:
            if digest["alg"] == "SHA-256":
                digest["content"] = hashlib.sha256(program).hexdigest()
# Its serial number too, which names its contents (describe/sbom.py).
body = {key: value for key, value in bom.items() if key not in ("bomFormat", "specVersion", "serialNumber")}
serial = uuid.uuid5(uuid.NAMESPACE_URL, "computername-sbom:" + hashlib.sha256(json.dumps(body, sort_keys=True).encode()).hexdigest())
bom["serialNumber"] = f"urn:uuid:{serial}"
sbom.write_text(json.dumps(bom, indent=2) + "\n")
record = next(dist.glob("*.buildinfo"))
def entry(match):
    data = (dist / match[1]).read_bytes()
    return f" {hashlib.sha256(data).hexdigest()} {len(data)} {match[1]}"
record.write_text(re.sub(r"(?m)^ [0-9a-f]{64} [0-9]+ (\S+)$", entry, record.read_text()))' "$1" "$2"
    (cd "$1" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
        xargs -d '\n' sha256sum -- >SHA256SUMS)
}

@test "tools/rebuild DIR compares a downloaded release with its rebuild: the same, it says so; another program in the .deb and the tarball, every description written again, passes tools/check-release and is named by the rebuild" {
    local download=$BATS_TEST_TMPDIR/download version=$VERSION CHECKOUT=$BATS_TEST_TMPDIR/checkout
    copy_released "$CHECKOUT"
    cp -r "$CHECKOUT/dist" "$download"
    run "$CHECKOUT/tools/rebuild" "$download"
    assert_success
    assert_line "rebuild: every package of $download is the one rebuilt here: computername-$version-Linux.tar.gz, computername-$version-win64.msi, computername-$version-win64.zip, computername_${version}_amd64.deb, scoop.computername.json, winget.Example.Computername.installer.yaml, winget.Example.Computername.locale.en-US.yaml, winget.Example.Computername.yaml"

    replace_the_program "$download" /usr/bin/true
    run "$CHECKOUT/tools/check-release" "$download"
    assert_success
    (cd "$download" && sha256sum --check --quiet SHA256SUMS)
    run "$CHECKOUT/tools/rebuild" "$download"
    assert_failure 1
    assert_line 'rebuild: the rebuild differs from the download:'
    assert_line "  computername_${version}_amd64.deb: the downloaded $download/computername_${version}_amd64.deb is not the rebuilt $CHECKOUT/dist/computername_${version}_amd64.deb"
    assert_line "  computername-$version-Linux.tar.gz: the downloaded $download/computername-$version-Linux.tar.gz is not the rebuilt $CHECKOUT/dist/computername-$version-Linux.tar.gz"
    refute_line --partial "  computername-$version-win64.zip:"
    refute_line --partial "  computername-$version-win64.msi:"
}

@test "tools/rebuild reads a record as data: a bad line is refused by its number and text before anything is installed or run" {
    local marker=$BATS_TEST_TMPDIR/MARKER bad=$BATS_TEST_TMPDIR/bad.buildinfo before
    before=$(sha256sum "$CHECKOUT/dist/SHA256SUMS")
    local epoch
    epoch=$(git -C "$CHECKOUT" log -1 --format=%ct)
    #     the record's line                    in its place                                  the refusal names
    local nl=$'\n'
    #     the record's line    in its place, or before it                    the refusal names
    local cases=(
        " SOURCE_DATE_EPOCH=$epoch"
                               " SOURCE_DATE_EPOCH=$epoch; touch $marker"     "' SOURCE_DATE_EPOCH=$epoch; touch $marker': the value must be one word"
        " COMPUTERNAME_WINGET_ID=Example.Computername"
                               " COMPUTERNAME_WINGET_ID=\$(touch $marker)"    "' COMPUTERNAME_WINGET_ID=\$(touch $marker)': the value must be one word"
        " COMPUTERNAME_WINGET_ID=Example.Computername"
                               " COMPUTERNAME_WINGET_ID=\$(touch\${IFS}$marker)" "quoted as the release quotes it"
        " base-files ("        " -oDPkg::Pre-Invoke::=touch\${IFS}$marker (= 1),$nl base-files ("
                                                                             "' -oDPkg::Pre-Invoke::=touch\${IFS}$marker (= 1),': not an entry of Installed-Build-Depends"
        " base-files ("        " -- (= 1),$nl base-files ("                   "' -- (= 1),': not an entry of Installed-Build-Depends"
        "Build-Origin: Debian" "Build-Origin: Debian${nl}X-Post-Build: touch $marker"
                                                                             "'X-Post-Build: touch $marker': X-Post-Build is not a field of a build record"
        " git (= "             " git (= 1.34 -1),$nl git (= "                 "' git (= 1.34 -1),': not an entry of Installed-Build-Depends"
        # A value that the release itself would refuse.
        " SOURCE_DATE_EPOCH=$epoch"
                               " SOURCE_DATE_EPOCH=$epoch$nl COMPUTERNAME_MAINTAINER=' Jane <j@example.org>'"
                                                                             "\" COMPUTERNAME_MAINTAINER=' Jane <j@example.org>'\": the release would refuse it: COMPUTERNAME_MAINTAINER must not begin or end with a space"
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        python3 -c 'import sys; text = open(sys.argv[1]).read(); assert sys.argv[2] in text, sys.argv[2]
open(sys.argv[3], "w").write(text.replace(sys.argv[2], sys.argv[4], 1))' "$RECORD" "${cases[i]}" "$bad" "${cases[i + 1]}"
        in_mount_namespace "$CHECKOUT/tools/rebuild" "$bad"
        assert_equal "${cases[i + 1]}: status $status" "${cases[i + 1]}: status 1"
        assert_line --regexp "^rebuild: $bad: line [0-9]+, .*; nothing was installed or built\$"
        assert_output --partial "${cases[i + 2]}"
        assert [ ! -e "$marker" ]
        assert [ ! -e "$BATS_TEST_TMPDIR/installer-ran" ]
    done
    # No release ran either.
    assert_equal "$(sha256sum "$CHECKOUT/dist/SHA256SUMS")" "$before"
}

@test "a record chooses nothing: one that leaves out a file of the release, or names a package that the release's tools do not need, is refused before apt-get is asked for anything" {
    local bad=$BATS_TEST_TMPDIR/bad.buildinfo before version=$VERSION bats support
    before=$(sha256sum "$CHECKOUT/dist/SHA256SUMS")
    # Packages that apt knows here, installed at these versions (the tests need them), and that
    # no tool of the release depends on.
    bats=$(dpkg-query --show --showformat='${Version}' bats) support=$(dpkg-query --show --showformat='${Version}' bats-support)
    #     what is done to the record (a sed script)        the refusal names
    local cases=(
        "/^ [0-9a-f]* [0-9]* computername-$version-Linux.tar.gz\$/!{/^ [0-9a-f]\{64\} /d}"
            "'Checksums-Sha256:': the record leaves out files that the release holds, which a rebuild must give again: computername-$version-win64.msi, computername-$version-win64.zip, computername-$version.cdx.json, computername_${version}_amd64.deb, scoop.computername.json, winget.Example.Computername.installer.yaml, winget.Example.Computername.locale.en-US.yaml, winget.Example.Computername.yaml; nothing was installed or built"
        "s/^ base-files (= \([^)]*\)),\$/ base-files (= \1),\\n bats (= $bats),\\n bats-support (= $support),/"
            "the record names packages that the release's tools do not need, by what apt-cache depends says of them here, and a rebuild installs no other: line "
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        sed "${cases[i]}" "$RECORD" >"$bad"
        ! cmp -s "$RECORD" "$bad" || fail "${cases[i]} changed nothing"
        in_mount_namespace "$CHECKOUT/tools/rebuild" "$bad"
        assert_equal "${cases[i]}: status $status" "${cases[i]}: status 1"
        assert_output --partial "${cases[i + 1]}"
        assert [ ! -e "$BATS_TEST_TMPDIR/installer-ran" ]
    done
    assert_output --partial ", ' bats (= $bats),'; line "
    assert_output --partial ", ' bats-support (= $support),'; nothing was installed"
    assert_equal "$(sha256sum "$CHECKOUT/dist/SHA256SUMS")" "$before"
}

@test "tools/rebuild installs the recorded versions with apt-get, -- before them, and stops at the first failure" {
    local other=$BATS_TEST_TMPDIR/older.buildinfo before
    before=$(sha256sum "$CHECKOUT/dist/SHA256SUMS")
    sed 's/^ base-files (= [^)]*),$/ base-files (= 0.0-1),/' "$RECORD" >"$other"
    in_mount_namespace "$CHECKOUT/tools/rebuild" "$other"
    assert_failure 1
    # What it needs, and where versions are that the mirror no longer serves.
    local stamp
    stamp=$(date -u -d "@$(git -C "$CHECKOUT" log -1 --format=%ct)" +%Y%m%dT%H%M%SZ)
    assert_line --regexp "^rebuild: installing the recorded versions from the archives of Debian $(</etc/debian_version) \(amd64\) that apt's sources name: base-files=0\.0-1; .*https://snapshot\.debian\.org/archive/debian/$stamp/ "
    assert_line --partial 'rebuild: apt-get could not install the recorded versions (status 1)'
    run cat "$BATS_TEST_TMPDIR/installer-ran"
    assert_output '/usr/bin/apt-get install -y --no-install-recommends --allow-downgrades -- base-files=0.0-1'
    # Not root: it names what differs, and stops.
    rm "$BATS_TEST_TMPDIR/installer-ran"
    local as_another_user=()
    ((EUID != 0)) || as_another_user=(unshare --user)
    run "${as_another_user[@]}" "$CHECKOUT/tools/rebuild" "$other"
    assert_failure 1
    assert_line "rebuild: the release was made with other versions of these packages than those installed, and only root can install them (do so in a container or a machine of its own, since it changes the installed packages): base-files=0.0-1"
    assert_equal "$(sha256sum "$CHECKOUT/dist/SHA256SUMS")" "$before"
}

@test "a release from an unpacked git archive names the clone's tree and gives its packages; tools/rebuild there gives them again, and refuses a source whose tree differs" {
    local unpacked=$BATS_TEST_TMPDIR/unpacked record
    mkdir "$unpacked"
    git -C "$CHECKOUT" archive --format=tar HEAD | tar -C "$unpacked" -xf -
    # With no commit to take them from, its time and its version are given, as the record has them,
    # and the maintainer that the .deb names.
    (cd "$unpacked" && SOURCE_DATE_EPOCH=$(git -C "$CHECKOUT" log -1 --format=%ct) COMPUTERNAME_VERSION=$VERSION \
        COMPUTERNAME_MAINTAINER=$SHARED_MAINTAINER \
        tools/release >"$BATS_TEST_TMPDIR/log" 2>&1) ||
        fail "the release from the archive failed: $(<"$BATS_TEST_TMPDIR/log")"
    record=$unpacked/dist/computername-$VERSION.buildinfo
    run grep '^X-' "$record"
    assert_output "X-Debian-Release: $(</etc/debian_version)
X-Source-Tree: $(git -C "$CHECKOUT" rev-parse 'HEAD^{tree}')"
    run python3 -c 'import json, sys
for found in json.load(open(sys.argv[1]))["metadata"]["properties"]:
    print(found["name"], found["value"])' "$unpacked/dist/computername-$VERSION.cdx.json"
    assert_output "computername:source-tree $(git -C "$CHECKOUT" rev-parse 'HEAD^{tree}')"
    # The same packages as the checkout's release of that commit (whose SBOM names the commit,
    # and which has manifests).
    local packages='[.](deb|tar[.]gz|zip|msi)$'
    assert_equal "$(field Checksums-Sha256 "$record" | grep -E "$packages")" \
        "$(field Checksums-Sha256 "$RECORD" | grep -E "$packages")"
    assert_equal "$(field Checksums-Sha256 "$record" | grep -cvE "$packages")" 1

    cp "$record" "$BATS_TEST_TMPDIR/archive.buildinfo"
    run "$unpacked/tools/rebuild" "$BATS_TEST_TMPDIR/archive.buildinfo"
    assert_success
    assert_line --partial 'rebuild: every package is the one the record names'

    # One byte more in one file: another source, refused before anything is installed or built.
    local before
    before=$(sha256sum "$unpacked/dist/SHA256SUMS")
    echo >>"$unpacked/README.md"
    in_mount_namespace "$unpacked/tools/rebuild" "$BATS_TEST_TMPDIR/archive.buildinfo"
    assert_failure 1
    assert_line --regexp "^rebuild: $unpacked is not the source the record names: the tree of its files is [0-9a-f]{40}, the record's $(git -C "$CHECKOUT" rev-parse 'HEAD^{tree}')\. "
    assert [ ! -e "$BATS_TEST_TMPDIR/installer-ran" ]
    assert_equal "$(sha256sum "$unpacked/dist/SHA256SUMS")" "$before"
}
