#!/usr/bin/env bats
# tools/rebuild before it builds: what of its caller reaches the package manager it runs as root,
# the machine it refuses, and what it does when the package manager says it succeeded and did
# not. The package manager is a stand-in in a mount namespace of the test's own.
# The record is the shared release's (tests/release_made.bats), in a copy of its checkout.
# Needs: SOURCE_DIR, PROJECT_VERSION, SHARED_RELEASE.

load helpers/run
load helpers/shared_release

setup_file() {
    export CHECKOUT=$BATS_FILE_TMPDIR/checkout RECORD=$BATS_FILE_TMPDIR/released.buildinfo
    copy_released "$CHECKOUT"
    mkdir "$CHECKOUT/build"
    cp -a "$RELEASED/build/release-logs" "$CHECKOUT/build/release-logs"
    cp "$RELEASED/dist/computername-$SHARED_VERSION.buildinfo" "$RECORD"
}

# with_stand_in STATUS COMMAND...: COMMAND as root of a mount namespace of its own, where apt-get
# writes down its arguments and its environment (in $BATS_TEST_TMPDIR/apt-get) and exits with
# STATUS, installing nothing; skips where no namespace can be made.
with_stand_in() {
    local namespace stand_in=$BATS_TEST_TMPDIR/stand-in
    mount_namespace
    printf '#!/bin/sh\n{ echo "$0 $*"; env | LC_ALL=C sort; } >>%s/apt-get\nexit %s\n' "$BATS_TEST_TMPDIR" "$1" \
        >"$stand_in"
    chmod +x "$stand_in"
    run "${namespace[@]}" bash -c 'mount --bind "$0" /usr/bin/apt-get && exec "$@"' "$stand_in" "${@:2}"
}

# recorded_with SED_SCRIPT: the record, changed by SED_SCRIPT, in a file of its own; prints its path.
recorded_with() {
    sed "$1" "$RECORD" >"$BATS_TEST_TMPDIR/changed.buildinfo"
    echo "$BATS_TEST_TMPDIR/changed.buildinfo"
}

@test "the package manager, run as root, gets the proxies of the caller's environment and nothing else of it" {
    local record
    record=$(recorded_with 's/^ base-files (= [^)]*),$/ base-files (= 0.0-1),/')
    with_stand_in 1 env APT_CONFIG=/nowhere/apt.conf LD_PRELOAD=/nowhere/preloaded.so DPKG_ROOT=/nowhere \
        http_proxy=http://127.0.0.1:9 "$CHECKOUT/tools/rebuild" "$record"
    assert_failure 1
    run cat "$BATS_TEST_TMPDIR/apt-get"
    assert_line '/usr/bin/apt-get install -y --no-install-recommends --allow-downgrades -- base-files=0.0-1'
    assert_line 'http_proxy=http://127.0.0.1:9'
    refute_line --regexp '^(APT_CONFIG|LD_PRELOAD|DPKG_ROOT)='
}

@test "a record made on another architecture or another Debian release is refused before anything is installed" {
    local architecture release
    architecture=$(dpkg --print-architecture)
    release=$(</etc/debian_version)
    #     change to the record                                    what the refusal says
    local cases=(
        "s/^Build-Architecture: .*/Build-Architecture: s390x/"   "rebuild: the release was built on s390x, and this machine is $architecture: rebuild on s390x"
        "s/^X-Debian-Release: .*/X-Debian-Release: 99.1/"        "rebuild: the release was built on Debian 99.1, and this is Debian $release: rebuild on Debian 99"
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        rm -f "$BATS_TEST_TMPDIR/apt-get"
        with_stand_in 0 "$CHECKOUT/tools/rebuild" "$(recorded_with "${cases[i]}; s/^ base-files (= [^)]*),\$/ base-files (= 0.0-1),/")"
        assert_failure 1
        assert_line "${cases[i + 1]}"
        assert [ ! -e "$BATS_TEST_TMPDIR/apt-get" ]
    done
}

@test "a package manager that says it installed the recorded versions, and did not, stops the rebuild before it builds" {
    local before
    before=$(stat -c %y "$CHECKOUT/build/release-logs/configure.log")
    with_stand_in 0 "$CHECKOUT/tools/rebuild" "$(recorded_with 's/^ base-files (= [^)]*),$/ base-files (= 0.0-1),/')"
    assert_failure 1
    assert_line 'rebuild: after apt-get, these are still not the recorded versions: base-files=0.0-1'
    refute_line --partial 'every package is the one the record names'
    # No release ran.
    assert_equal "$(stat -c %y "$CHECKOUT/build/release-logs/configure.log")" "$before"
}
