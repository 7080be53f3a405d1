#!/usr/bin/env bats
# The hosted-CI workflow, checked here, where it cannot run.
# Needs: WORKFLOW, ACTION_VALIDATOR.

load helpers/run

@test "the workflow passes the GitHub Actions workflow schema" {
    run "$ACTION_VALIDATOR" "$WORKFLOW"
    assert_success
    assert_output ''
}

@test "every action is pinned to a commit, with the version it is named" {
    local uses
    uses=$(grep -E '^ *(- )?uses: ' "$WORKFLOW")
    assert [ -n "$uses" ]
    run grep -Ev 'uses: [a-z0-9-]+/[a-z0-9-]+@[0-9a-f]{40} # v[0-9]+\.[0-9]+\.[0-9]+$' <<<"$uses"
    assert_output ''
}
