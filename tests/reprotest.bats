#!/usr/bin/env bats
# Debian's reprotest makes two releases of one commit, the second varied in every way that it can
# vary here, and compares their dist/: a difference fails with diffoscope's report of it.
# Needs: SOURCE_DIR.

load helpers/run
load helpers/same_bytes

# skip_without_fuse REASON: as skip_without_namespace, for a FUSE file system, with REQUIRE_FUSE.
skip_without_fuse() {
    [[ -z ${REQUIRE_FUSE:-} ]] || fail "$1, and REQUIRE_FUSE is set"
    skip "$1"
}

@test "reprotest: a release varied in time, time zone, locale, umask, HOME, PATH, path, kernel, ASLR, CPUs, environment, host and domain names and file order gives the same dist/" {
    command -v reprotest >/dev/null || fail "reprotest is not installed (tools/test-all installs it)"
    command -v diffoscope >/dev/null || fail "diffoscope is not installed (tools/test-all installs it)"
    # fileordering lists every folder of the build in another order, through disorderfs.
    local probe=$BATS_TEST_TMPDIR/probe
    mkdir -p "$probe/tree" "$probe/mounted"
    [[ -c /dev/fuse ]] || skip_without_fuse "no /dev/fuse here, which disorderfs (file order) needs"
    command -v fusermount >/dev/null || skip_without_fuse "no fusermount here, which disorderfs needs"
    disorderfs "$probe/tree" "$probe/mounted" >/dev/null 2>&1 ||
        skip_without_fuse "disorderfs cannot mount a FUSE file system here"
    fusermount -u "$probe/mounted"
    # domain_host runs the build in a UTS namespace of a user namespace, without sudo.
    unshare -r --uts true 2>/dev/null ||
        skip_without_namespace "no user and UTS namespace can be made here (unshare -r --uts refused)"
    local copy=$BATS_TEST_TMPDIR/copy store=$BATS_TEST_TMPDIR/store namespace
    committed_copy "$copy"
    # Its time variation runs faketime, which keeps a semaphore in /dev/shm named by its process
    # ID, and a faketime killed leaves it there for the next given that ID to fail on: so a
    # /dev/shm of its own, gone with it.
    mount_namespace
    # Every variation but user_group, which runs the second build as another, existing user
    # through sudo, set up beforehand with a sudoers entry (reprotest --print-sudoers): a test
    # can neither add users nor grant sudo on the machine it runs on.
    run "${namespace[@]}" bash -c 'mount -t tmpfs tmpfs /dev/shm && cd "$1" &&
        exec reprotest --variations=+all,-user_group --store-dir="$2" -c tools/release . "dist/*"' \
        reprotest "$copy" "$store"
    if ((status != 0)); then
        local report
        report=$(cat "$store"/*.diffoscope.out 2>/dev/null) || report="(no diffoscope report)"
        fail "reprotest found differences (status $status); diffoscope's report:"$'\n'"$report"$'\n'"reprotest's output:"$'\n'"$output"
    fi
    assert_line 'Reproduction successful'
    # Both builds made every package.
    assert [ -s "$store/control/source-root/dist/SHA256SUMS" ]
    assert_same_bytes "$store/control/source-root/dist" "$store/experiment-1/source-root/dist"
}
