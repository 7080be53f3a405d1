#!/usr/bin/env bats
# The zip that CPack makes of the Windows build, unpacked and run under Wine.
# Needs: BUILD_DIR, PROJECT_VERSION, COMPUTERNAME_EXE, WINE, and a running wineserver.

load helpers/run
load helpers/wine

@test "the zip holds bin/computername.exe, which runs from where it is unpacked" {
    cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BATS_TEST_TMPDIR/packages" >/dev/null
    local zip=$BATS_TEST_TMPDIR/packages/computername-$PROJECT_VERSION-win64.zip
    run cmake -E tar tf "$zip"
    assert_output $'bin/\nbin/computername.exe'

    mkdir "$BATS_TEST_TMPDIR/unpacked"
    (cd "$BATS_TEST_TMPDIR/unpacked" && cmake -E tar xf "$zip")
    cmp "$BATS_TEST_TMPDIR/unpacked/bin/computername.exe" "$COMPUTERNAME_EXE"
    set_computer_name Unpacked
    run_with_stdout file "$WINE" "$BATS_TEST_TMPDIR/unpacked/bin/computername.exe"
    assert_result 'Unpacked\r\n' 0
}
