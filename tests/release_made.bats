#!/usr/bin/env bats
# The release that the tests which only read one share, made once a run (the ctest fixture
# shared_release) as the Debian job makes it: a checkout that another user owns, given to root by
# the workflow's own step, released with a maintainer, the address and the winget identifier that
# the release workflow gives. A run killed half-way leaves a folder that the next one empties.
# Needs: SOURCE_DIR, PROJECT_VERSION, SHARED_RELEASE (the folder it is made in).

load helpers/run
load helpers/same_bytes
load helpers/workflow
load helpers/shared_release

@test "a release made as the Debian job makes it, for the tests that read one" {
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
