#!/usr/bin/env bats
# helpers/run-bats, which tells ctest how a bats file went: on small fixture files.
# Needs: BATS.

load helpers/run

@test "all passing gives 0, a failure 1, and a case skipped with none failing 77" {
    #     fixture          status
    local cases=(
        passing.bats       0
        failing.bats       1
        skipping.bats      77
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        run "$BATS_TEST_DIRNAME/helpers/run-bats" "$BATS" "$BATS_TEST_DIRNAME/fixtures/run-bats/${cases[i]}"
        assert_equal "${cases[i]}: $status" "${cases[i]}: ${cases[i + 1]}"
    done
}
