#!/usr/bin/env bats
# bench/run measures in any environment, and computername stays within its bar there.
# Needs: SOURCE_DIR, BUILD_DIR.

load helpers/run

@test "bench/run passes in an empty environment and in one with a newline in a variable" {
    run env -i "$SOURCE_DIR/bench/run" "$BUILD_DIR"
    assert_success
    assert_line --regexp '^extra +[0-9]+ +[0-9]+$'
    run env "TWO_LINES=one
two" "$SOURCE_DIR/bench/run" "$BUILD_DIR"
    assert_success
    assert_line --regexp '^extra +[0-9]+ +[0-9]+$'
}
