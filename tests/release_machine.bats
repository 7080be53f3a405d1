#!/usr/bin/env bats
# tools/release on a machine that is not as the release expects: other file systems, a kill at
# any moment of the swap of dist/, a checkout whose Git config would run programs, and values
# that would forge its messages. Each change to the machine is made in a mount namespace of the
# test's own. Needs: SOURCE_DIR, PROJECT_VERSION.

load helpers/run
load helpers/same_bytes

# release_in DIR [VAR=VALUE...]: runs DIR/tools/release in DIR with the variables given. Sets
# $status and $output. A checkout under test with uncommitted changes is released as it is.
release_in() {
    local allow=()
    [[ -z $(git -C "$SOURCE_DIR" status --porcelain) ]] || allow=(COMPUTERNAME_ALLOW_DIRTY=1)
    run env --chdir="$1" "${allow[@]}" "${@:2}" tools/release 3>&-
}

# in_namespace COMMAND...: COMMAND run by bash in a mount namespace of the test's own (skipped
# where none can be made), with the allowance of release_in. Sets $status and $output.
in_namespace() {
    local namespace allow=()
    mount_namespace
    [[ -z $(git -C "$SOURCE_DIR" status --porcelain) ]] || allow=(COMPUTERNAME_ALLOW_DIRTY=1)
    run env "${allow[@]}" "${namespace[@]}" bash -c "$@" 3>&-
}

setup_file() {
    copy_checkout "$BATS_FILE_TMPDIR/one"
    release_in "$BATS_FILE_TMPDIR/one"
    ((status == 0)) || { printf '%s\n' "$output" >&3; return 1; }
}

# gencontrol_size DEB: the Installed-Size that dpkg-gencontrol counts for what DEB installs.
gencontrol_size() {
    local work=$BATS_TEST_TMPDIR/gencontrol
    mkdir -p "$work/debian"
    dpkg-deb --raw-extract "$1" "$work/debian/tmp"
    rm -r "$work/debian/tmp/DEBIAN"
    printf 'Source: computername\nMaintainer: a <a@example.org>\n\nPackage: computername\nArchitecture: any\nDescription: a\n b\n' \
        >"$work/debian/control"
    printf 'computername (1.0) unstable; urgency=low\n\n  * a\n\n -- a <a@example.org>  Mon, 01 Jan 2024 00:00:00 +0000\n' \
        >"$work/debian/changelog"
    (cd "$work" && dpkg-gencontrol -O 2>/dev/null) | sed -n 's/^Installed-Size: //p'
}

@test "a checkout on a tmpfs gives the same bytes: the .deb's Installed-Size is its files' sizes, as dpkg-gencontrol counts them" {
    local copy=$BATS_TEST_TMPDIR/copy on_tmpfs=$BATS_TEST_TMPDIR/on-tmpfs
    copy_checkout "$copy"
    mkdir "$on_tmpfs"
    in_namespace 'mount -t tmpfs tmpfs "$1" && cp -a "$0/." "$1" && cd "$1" && tools/release &&
        cp -a dist "$2"' "$copy" "$on_tmpfs" "$BATS_TEST_TMPDIR/dist"
    assert_success
    assert_equal "$(dpkg-deb --field "$BATS_FILE_TMPDIR"/one/dist/*.deb Installed-Size)" \
        "$(gencontrol_size "$BATS_FILE_TMPDIR"/one/dist/*.deb)"
    assert_same_bytes "$BATS_FILE_TMPDIR/one/dist" "$BATS_TEST_TMPDIR/dist"
}
