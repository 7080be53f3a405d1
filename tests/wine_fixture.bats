#!/usr/bin/env bats
# The suite's Wine set-up: it starts over cleanly where a run killed hard left its wineserver up
# or its prefix half-made, and a server started after it, once the suite's has ended by itself,
# keeps quiet.
# Needs: START_SERVER, WINE, WINESERVER, WINEPREFIX, COMPUTERNAME_EXE, and a running wineserver.

load helpers/run
load helpers/wine

# wineserver_pid PREFIX: the process id of the wineserver that serves PREFIX, told apart from any
# other prefix's by the environment it was started with.
wineserver_pid() {
    local pid
    for pid in $(pgrep -x 'wineserver(64)?'); do
        if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$1"; then
            echo "$pid"
            return
        fi
    done
}

# has_ended PID: the process is gone, or a zombie that nobody has reaped yet.
has_ended() {
    [[ ! -e /proc/$1 ]] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status"
}

teardown() {
    WINEPREFIX=$BATS_TEST_TMPDIR/other "$WINESERVER" -k 2>/dev/null || true
    # A stale server that the set-up failed to end would otherwise never end.
    [[ -z ${stale:-} ]] || kill "$stale" 2>/dev/null || true
}

@test "a wineserver left running in the prefix is ended at once, and a new one serves the suite" {
    # Another prefix's server, which the suite's set-up must leave alone.
    mkdir "$BATS_TEST_TMPDIR/other"
    WINEPREFIX=$BATS_TEST_TMPDIR/other "$WINESERVER" -p30 3>&-
    # The suite's server, as a killed run leaves it: up, and (unlike the suite's own, which ends
    # a minute after its last client) never ending by itself.
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w
    "$WINESERVER" -p 3>&-
    local other
    stale=$(wineserver_pid "$WINEPREFIX")
    other=$(wineserver_pid "$BATS_TEST_TMPDIR/other")
    assert [ -n "$stale" ]
    assert [ -n "$other" ]
    # The set-up must end it rather than wait for it, which would be for ever: the bound only
    # tells the two apart, with room for a loaded machine. Its output goes to a file, which a
    # waiter left behind cannot hold open as it would a pipe; bats's descriptor 3 likewise.
    local output_file=$BATS_TEST_TMPDIR/start-server.out
    status=0
    timeout 300 "$START_SERVER" >"$output_file" 2>&1 3>&- || status=$?
    assert_equal "status: $status" "status: 0"
    assert_equal "output: $(<"$output_file")" "output: "
    # The set-up's wait can return a moment before the process is gone (seen with Wine 10 on a
    # loaded machine): a bounded moment, far short of the for ever that waiting for it would be.
    local _
    for _ in {1..600}; do has_ended "$stale" && break; sleep 0.1; done
    assert has_ended "$stale"
    assert [ "$(wineserver_pid "$WINEPREFIX")" != "$stale" ]
    assert [ -n "$(wineserver_pid "$WINEPREFIX")" ]
    assert [ "$(wineserver_pid "$BATS_TEST_TMPDIR/other")" = "$other" ]
    set_computer_name Restarted
    run_with_stdout file "$WINE" "$COMPUTERNAME_EXE"
    assert_result 'Restarted\r\n' 0
}

@test "once the set-up's server has ended by itself, a program that starts the next writes nothing to stderr" {
    # A prefix of its own, set up as the suite's is, so that the suite's server stays up.
    export WINEPREFIX=$BATS_TEST_TMPDIR/other
    run "$START_SERVER" 3>&-
    assert_success
    "$WINESERVER" -k
    "$WINESERVER" -w
    run_with_stdout file "$WINE" "$COMPUTERNAME_EXE"
    assert_equal "status: $status" "status: 0"
    assert_equal "stderr: $(<"$stderr_file")" "stderr: "
    assert [ -s "$stdout_file" ]
}

@test "a set-up killed half-way is made anew by the next, and the prefix then works" {
    # A prefix of its own, its set-up killed while wineboot writes the prefix: a later run would
    # find kernel32.dll missing, or PATHEXT, had the next set-up not started over.
    export WINEPREFIX=$BATS_TEST_TMPDIR/other
    setsid "$START_SERVER" >/dev/null 2>&1 3>&- &
    local set_up=$!
    for _ in {1..3000}; do [[ -e $WINEPREFIX/drive_c/windows/system32 ]] && break; sleep 0.1; done
    kill -KILL -- -"$set_up"
    wait "$set_up" || true
    run "$START_SERVER" 3>&-
    assert_success
    assert_output ''
    # What cmd needs to run a program by its name, and the program.
    run "$WINE" cmd /d /c 'echo %PATHEXT%'
    assert_output --regexp '^\.com;\.exe;.*'$'\r''$'
    set_computer_name Remade
    run_with_stdout file "$WINE" "$COMPUTERNAME_EXE"
    assert_result 'Remade\r\n' 0
}
