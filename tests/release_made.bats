#!/usr/bin/env bats
# The release that the tests which only read one share, made once a run (the ctest fixture
# shared_release) as the Debian job makes it: a checkout that another user owns, given to root by
# the workflow's own step, released with a maintainer, the address and the winget identifier that
# the release workflow gives. A run killed half-way leaves a folder that the next one empties,
# once the release it started has ended: that release holds the lock beside the folder.
# Needs: SOURCE_DIR, PROJECT_VERSION, SHARED_RELEASE (the folder it is made in).

load helpers/run
load helpers/same_bytes
load helpers/workflow
load helpers/shared_release

# How long a run waits for an earlier, killed run's release to end: a whole release's time on a
# loaded machine.
EARLIER_RELEASE_SECONDS=1800

@test "a release made as the Debian job makes it, for the tests that read one" {
    # Beside the folder, not in it, so that it outlives the folder; the release inherits it.
    exec {shared_lock}>"$SHARED_RELEASE.lock"
    flock -w "$EARLIER_RELEASE_SECONDS" "$shared_lock" ||
        fail "an earlier run's release still holds $SHARED_RELEASE.lock after $EARLIER_RELEASE_SECONDS s"
    rm -rf "$SHARED_RELEASE"
    committed_copy "$RELEASED"
    if ((EUID == 0)); then
        chown -R 1001:1001 "$RELEASED"
        (cd "$RELEASED" && GITHUB_WORKSPACE=$RELEASED "${step_shell[@]}" -c "$(workflow_step 'Give the checkout to root')")
    fi
    env -C "$RELEASED" "${shared_settings[@]}" tools/release >"$SHARED_LOG" 2>&1 3>&- ||
        fail "the shared release failed: $(<"$SHARED_LOG")"
    assert [ -s "$RELEASED/dist/SHA256SUMS" ]
}
