#!/usr/bin/env bats
# The native computername: the machine's own name, the name cases in a UTS namespace of its own
# whose node name each case sets, and the failed writes.
# Needs: COMPUTERNAME_EXE.

load helpers/run

setup_file() {
    if unshare --uts true 2>/dev/null; then
        export UTS_NAMESPACE='unshare --uts'
    elif unshare --user --map-root-user --uts true 2>/dev/null; then
        export UTS_NAMESPACE='unshare --user --map-root-user --uts'
    fi
}

# Skips the case where no namespace can be made (see skip_without_namespace); otherwise sets
# with_node_name:
need_uts_namespace() {
    [[ -n ${UTS_NAMESPACE:-} ]] || skip_without_namespace "no UTS namespace can be made here (unshare --uts refused)"
    # "${with_node_name[@]}" NAME COMMAND... runs COMMAND in a new UTS namespace named NAME.
    # A command, not a function, so that every stdout target can run it.
    # shellcheck disable=SC2206 # UTS_NAMESPACE is a command and its options
    with_node_name=($UTS_NAMESPACE "$BATS_TEST_DIRNAME/helpers/with_node_name.py")
}

# expect NAME EXPECTED_STDOUT EXPECTED_STATUS [ARGUMENT...]
# NAME is a printf format, so that any byte can be given.
expect() {
    need_uts_namespace
    # shellcheck disable=SC2059
    run_with_stdout file "${with_node_name[@]}" "$(printf "$1")" "$COMPUTERNAME_EXE" "${@:4}"
    assert_result "$2" "$3"
}

@test "the node name is printed unchanged, then LF" {
    local name64=0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF
    #      name                    expected stdout           status
    expect 'MixedCase-Host'        'MixedCase-Host\n'        0
    expect 'caf\xc3\xa9-\xff\x80'  'caf\xc3\xa9-\xff\x80\n'  0
    expect "$name64"               "$name64\n"               0
}

@test "the name the system reports is printed, then LF, where no namespace can be made too" {
    local name
    name=$(uname -n)
    name=${name//\\/\\\\}
    run_with_stdout file "$COMPUTERNAME_EXE"
    assert_result "${name//%/%%}\n" 0
}

@test "command-line arguments change nothing" {
    expect 'Args-Host'             'Args-Host\n'             0    --help 'two words' ''
}

@test "a file or a pipe receives exactly the name and LF" {
    need_uts_namespace
    for target in file pipe; do
        run_with_stdout "$target" "${with_node_name[@]}" Redirected "$COMPUTERNAME_EXE"
        assert_result 'Redirected\n' 0
    done
}

@test "a failed write to standard output gives status 1, not death by a signal" {
    for target in closed full broken-pipe size-limit; do
        run_with_stdout "$target" "$COMPUTERNAME_EXE"
        assert_result '' 1
    done
}
