#!/usr/bin/env bats
# computername.exe on a real Windows loader: Wine, whose GetComputerNameA answers from the
# registry of the suite's wineserver.
# Needs: WINE, COMPUTERNAME_EXE, COMPUTERNAME_WITHOUT_MANIFEST_EXE, README, and a running
# wineserver.

load helpers/run
load helpers/wine

# expect NAME EXPECTED_STDOUT EXPECTED_STATUS [ARGUMENT...]
expect() {
    set_computer_name "$1"
    run_with_stdout file "$WINE" "$COMPUTERNAME_EXE" "${@:4}"
    assert_result "$2" "$3"
}

@test "the name is printed as the query returns it, then CR LF" {
    #      name                    expected stdout           status
    expect 'MixedCase-PC'          'MixedCase-PC\r\n'        0
    expect 'Café'                  'Caf\xc3\xa9\r\n'         0
    expect ''                      '\r\n'                    0
    expect '123456789012345'       '123456789012345\r\n'     0
    # The longest name, 15 letters of three bytes each in UTF-8: the buffer holds all 45.
    expect '€€€€€€€€€€€€€€€'       "$(printf '%.0s\\xe2\\x82\\xac' {1..15})\\r\\n" 0
}

@test "a name the query rejects gives status 1 and no output at all" {
    expect '1234567890123456'      ''                        1
}

@test "the README's cmd example takes the name into a variable, and tests the status" {
    # As a user has it: computername.exe where cmd finds it (the current folder, here), and the
    # example as a batch file, with CR LF line ends.
    local folder=$BATS_TEST_TMPDIR/example
    mkdir "$folder"
    cp "$COMPUTERNAME_EXE" "$folder/computername.exe"
    "$BATS_TEST_DIRNAME/helpers/doc_examples.py" "$README" "Install and use on Windows" bat | sed 's/$/\r/' >"$folder/example.cmd"
    #     name                  expected stdout                              status
    local cases=(
        'Example-PC'            'This is Example-PC\r\n'                      0
        '1234567890123456'      "The computer's name could not be had\\r\\n"   1
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        set_computer_name "${cases[i]}"
        cd "$folder"
        run_with_stdout file "$WINE" cmd /d /c example.cmd
        assert_result "${cases[i + 1]}" "${cases[i + 2]}"
    done
}

@test "command-line arguments change nothing" {
    expect 'Args-PC'               'Args-PC\r\n'             0    /?
    expect 'Args-PC'               'Args-PC\r\n'             0    --help 'two words' ''
    expect '1234567890123456'      ''                        1    /?
}

@test "the embedded manifest makes the name UTF-8; without it, the legacy code page" {
    #      name         with the manifest                      without it
    local cases=(
        'Café'          'Caf\xc3\xa9\r\n'                       'Caf\xe9\r\n'
        'Ωmega-ПК'      '\xce\xa9mega-\xd0\x9f\xd0\x9a\r\n'      'Omega-??\r\n'
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        set_computer_name "${cases[i]}"
        run_with_stdout file "$WINE" "$COMPUTERNAME_EXE"
        assert_result "${cases[i + 1]}" 0
        run_with_stdout file "$WINE" "$COMPUTERNAME_WITHOUT_MANIFEST_EXE"
        assert_result "${cases[i + 2]}" 0
    done
}

@test "a file or a pipe receives exactly the name and CR LF" {
    set_computer_name 'Redirected'
    for target in file pipe; do
        run_with_stdout "$target" "$WINE" "$COMPUTERNAME_EXE"
        assert_result 'Redirected\r\n' 0
    done
}

@test "a failed write to standard output gives status 1" {
    set_computer_name 'Unwritten'
    for target in closed full broken-pipe; do
        run_with_stdout "$target" "$WINE" "$COMPUTERNAME_EXE"
        assert_result '' 1
    done
}
