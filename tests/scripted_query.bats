#!/usr/bin/env bats
# The entry function linked with a scripted GetComputerNameA, for answers no real system gives.
# Needs: SCRIPTED_EXE.

load helpers/run

# expect RESULT NAME REPORTED_SIZE EXPECTED_STDOUT EXPECTED_STATUS
# NAME is a printf format of the bytes put in the buffer; REPORTED_SIZE '-' reports their count.
expect() {
    local size=()
    [[ $3 == - ]] || size=(SCRIPTED_NAME_SIZE="$3")
    # shellcheck disable=SC2059
    run_with_stdout file env SCRIPTED_RESULT="$1" SCRIPTED_NAME_HEX="$(printf "$2" | od -An -tx1 -v | tr -d ' \n')" \
        "${size[@]}" "$SCRIPTED_EXE"
    assert_result "$4" "$5"
}

@test "the name is built from exactly the reported number of bytes" {
    local name254
    name254=$(printf 'n%.0s' {1..253})Z
    #      result name          size  expected stdout     status
    expect 1      'Scripted'    -     'Scripted\n'        0
    expect 1      "$name254"    -     "$name254\n"        0
    expect 1      'HOSTNAME'    4     'HOST\n'            0
    expect 1      'ab\0cd'      5     'ab\0cd\n'          0
    expect 1      'Unused'      0     '\n'                0
}

@test "a failed query gives status 1 and no output at all" {
    expect 0      ''            -     ''                  1
    expect 0      'Partial'     -     ''                  1
}
