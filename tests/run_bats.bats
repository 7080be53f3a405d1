#!/usr/bin/env bats
# How the test adapters tell ctest how a run went: helpers/run-bats on small fixture files,
# helpers/windows_steps.py on a fixture of two steps, and windows_install.py's own status, where 1
# must never turn into ctest's "skipped".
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

@test "with CASES_AT_ONCE=cores, a file's cases run side by side" {
    local cores
    cores=($(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0))[:2])'))
    ((${#cores[@]} == 2)) || skip "one core here: the test needs two"
    run env MEETING="$BATS_TEST_TMPDIR" CASES_AT_ONCE=cores taskset -c "${cores[0]},${cores[1]}" \
        "$BATS_TEST_DIRNAME/helpers/run-bats" "$BATS" "$BATS_TEST_DIRNAME/fixtures/run-bats/side-by-side.bats"
    assert_success
    assert_line 'ok 1 one'
    assert_line 'ok 2 other'
}

@test "the steps that STEPS picks run, and a Windows-only step is skipped under Wine alone, without the set-up where every step is" {
    #     RUNNER  STEPS         status  what ran
    local cases=(
        ''        all           0       'set-up ordinary windows-only'
        ''        others        0       'set-up ordinary'
        ''        windows-only  0       'set-up windows-only'
        wine      all           77      'set-up ordinary'
        wine      others        0       'set-up ordinary'
        wine      windows-only  77      ''
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 4)); do
        run env RUNNER="${cases[i]}" STEPS="${cases[i + 1]}" bash -c 'python3 "$0" 2>/dev/null' \
            "$BATS_TEST_DIRNAME/fixtures/windows-steps/steps.py"
        assert_equal "RUNNER=${cases[i]} STEPS=${cases[i + 1]}: $status, ran $(sed 's/^ran //' <<<"$output" | xargs)" \
            "RUNNER=${cases[i]} STEPS=${cases[i + 1]}: ${cases[i + 2]}, ran ${cases[i + 3]}"
    done
}

@test "the install test gives 1 when a step fails beside a skipped one, and 77 when its steps were all skipped" {
    # "Wine" where every Windows command fails, and no package to install: every step that runs
    # fails, and the Windows-only one is skipped.
    #     steps           status
    local cases=(
        all               1
        others            1
        windows-only      77
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        run env RUNNER=false WINE=true WINESERVER=true STEPS="${cases[i]}" MSI=/nonexistent.msi \
            NEWER_MSI=/nonexistent.msi PROJECT_VERSION=1.0.0 NEWER_VERSION=2.0.0 LOG_DIR="$BATS_TEST_TMPDIR" \
            python3 "$BATS_TEST_DIRNAME/windows_install.py"
        assert_equal "${cases[i]}: $status" "${cases[i]}: ${cases[i + 1]}"
    done
    assert_output --partial 'only Windows follows'
}
