#!/usr/bin/env bats
# tools/rebuild RECORD: a release made again from its build record alone, here, and compared with
# the record; the record read as data, never run; and what the record says of the release. The
# release is the shared one (tests/release_made.bats), rebuilt in a copy of its checkout.
# Needs: SOURCE_DIR, PROJECT_VERSION, SHARED_RELEASE.

load helpers/run
load helpers/same_bytes
load helpers/shared_release

setup_file() {
    export CHECKOUT=$BATS_FILE_TMPDIR/checkout RECORD=$BATS_FILE_TMPDIR/released.buildinfo
    SOURCE_DIR=$RELEASED copy_checkout "$CHECKOUT"
    cp -a "$RELEASED/dist" "$CHECKOUT/dist"
    cp "$RELEASED/dist/computername-$PROJECT_VERSION.buildinfo" "$RECORD"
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
    assert_line "COMPUTERNAME_RELEASE_URL=$SHARED_URL"
    assert_line "COMPUTERNAME_WINGET_ID=$SHARED_WINGET_ID"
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
    run "$CHECKOUT/tools/rebuild" "$RECORD"
    assert_success
    assert_line "rebuild: every package is the one the record names: computername-$PROJECT_VERSION-Linux.tar.gz, computername-$PROJECT_VERSION-win64.msi, computername-$PROJECT_VERSION-win64.zip, computername_${PROJECT_VERSION}_amd64.deb"
    # The rebuild released with the recorded settings: the manifests are there again.
    assert_same_bytes "$RECORD" "$CHECKOUT/dist/computername-$PROJECT_VERSION.buildinfo"
    assert [ -s "$CHECKOUT/dist/scoop/computername.json" ]
    # What it says of a package that differs is a table of tests/unit/test_rebuild.py.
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

@test "tools/rebuild in an unpacked git archive gives the packages of the clone's release, released there under the clone's tree, and refuses a source whose tree differs" {
    local unpacked=$BATS_TEST_TMPDIR/unpacked record
    mkdir "$unpacked"
    git -C "$CHECKOUT" archive --format=tar HEAD | tar -C "$unpacked" -xf -
    cp "$RECORD" "$BATS_TEST_TMPDIR/archive.buildinfo"
    run "$unpacked/tools/rebuild" "$BATS_TEST_TMPDIR/archive.buildinfo"
    assert_success
    assert_line --partial 'rebuild: every package is the one the record names'
    # The release it made there names the clone's tree, and no commit.
    record=$unpacked/dist/computername-$PROJECT_VERSION.buildinfo
    run grep '^X-' "$record"
    assert_output "X-Debian-Release: $(</etc/debian_version)
X-Source-Tree: $(git -C "$CHECKOUT" rev-parse 'HEAD^{tree}')"
    run python3 -c 'import json, sys
for found in json.load(open(sys.argv[1]))["metadata"]["properties"]:
    print(found["name"], found["value"])' "$unpacked/dist/computername-$PROJECT_VERSION.cdx.json"
    assert_output "computername:source-tree $(git -C "$CHECKOUT" rev-parse 'HEAD^{tree}')"
    assert_equal "$(field Checksums-Sha256 "$record")" "$(field Checksums-Sha256 "$RECORD")"

    # One byte more in one file: another source, refused before anything is installed or built.
    local before
    before=$(sha256sum "$unpacked/dist/SHA256SUMS")
    echo >>"$unpacked/README.md"
    in_mount_namespace "$unpacked/tools/rebuild" "$BATS_TEST_TMPDIR/archive.buildinfo"
    assert_failure 1
    assert_line --regexp "^rebuild: $unpacked is not the source the record names: the tree of its files is [0-9a-f]{40}, the record's $(git -C "$CHECKOUT" rev-parse 'HEAD^{tree}') \\(commit $(git -C "$CHECKOUT" rev-parse HEAD)\\)\\. "
    assert [ ! -e "$BATS_TEST_TMPDIR/installer-ran" ]
    assert_equal "$(sha256sum "$unpacked/dist/SHA256SUMS")" "$before"
}
