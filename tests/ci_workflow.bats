#!/usr/bin/env bats
# The hosted-CI and release workflows, checked here, where they cannot run.
# Needs: SOURCE_DIR, ACTION_VALIDATOR.

load helpers/run

setup() {
    workflows=("$SOURCE_DIR"/.github/workflows/*.yml)
}

@test "every workflow passes the GitHub Actions workflow schema" {
    assert_equal "${#workflows[@]}" 3
    # The validator's schema (its latest release, 0.6.0) predates the "attestations" permission,
    # which publishing needs: that one line is left out of what it reads.
    local workflow checked=$BATS_TEST_TMPDIR/checked.yml
    for workflow in "${workflows[@]}"; do
        sed '/^ *attestations: write$/d' "$workflow" >"$checked"
        run "$ACTION_VALIDATOR" "$checked"
        assert_success
        assert_output ''
    done
    assert_equal "$(grep -c '^ *attestations: write$' "$SOURCE_DIR/.github/workflows/release.yml")" 1
}

@test "every action is pinned to a commit, with the version it is named" {
    local uses
    uses=$(grep -h -E '^ *(- )?uses: ' "${workflows[@]}" | grep -v 'uses: \./')
    assert [ -n "$uses" ]
    run grep -Ev 'uses: [a-z0-9-]+/[a-z0-9-]+@[0-9a-f]{40} # v[0-9]+\.[0-9]+\.[0-9]+$' <<<"$uses"
    assert_output ''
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
