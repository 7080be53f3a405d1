#!/usr/bin/env bats
# The suite's Wine set-up starts over cleanly where a run killed hard left its wineserver up.
# Needs: START_SERVER, WINE, WINESERVER, WINEPREFIX, COMPUTERNAME_EXE, and a running wineserver.

load helpers/run
load helpers/wine

# wineserver_pid: the process id of the suite's running wineserver.
wineserver_pid() {
    pgrep -f -x "$WINESERVER -p60" | head -n 1
}

# has_ended PID: the process is gone, or a zombie that nobody has reaped yet.
has_ended() {
    [[ ! -e /proc/$1 ]] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status"
}

@test "a wineserver left running in the prefix is ended, and a new one serves the suite" {
    local stale
    stale=$(wineserver_pid)
    assert [ -n "$stale" ]
    # Without bats's descriptor 3, which the new server would otherwise hold open.
    run "$START_SERVER" 3>&-
    assert_success
    assert_output ''
    assert has_ended "$stale"
    assert [ "$(wineserver_pid)" != "$stale" ]
    set_computer_name Restarted
    run_with_stdout file "$WINE" "$COMPUTERNAME_EXE"
    assert_result 'Restarted\r\n' 0
}
