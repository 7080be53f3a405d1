#!/usr/bin/env bats
# The zip and the MSI of the Windows build: the zip unpacked and run under the suite's Wine; the
# MSI installed, upgraded and removed in a Wine prefix of its own, as on a new machine.
# Needs: BUILD_DIR, PROJECT_VERSION, COMPUTERNAME_EXE, WINE, WINESERVER, and a running wineserver.

load helpers/run
load helpers/wine

readonly environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
readonly uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

setup_file() {
    cmake --build "$BUILD_DIR" --target msi >"$BATS_FILE_TMPDIR/msi.log" 2>&1 ||
        { cat "$BATS_FILE_TMPDIR/msi.log" >&3; return 1; }
    export MSI=$BUILD_DIR/packages/computername-$PROJECT_VERSION-win64.msi
    export FRESH_PREFIX=$BATS_FILE_TMPDIR/prefix
    in_fresh_prefix "$WINE" wineboot --init >"$BATS_FILE_TMPDIR/wineboot.log" 2>&1
}

teardown_file() {
    WINEPREFIX=$FRESH_PREFIX "$WINESERVER" -k 2>/dev/null || true
}

# in_fresh_prefix COMMAND...: runs COMMAND in the file's own Wine prefix, without bats's
# descriptor 3, which the Wine processes that outlive COMMAND would hold open.
in_fresh_prefix() {
    WINEPREFIX=$FRESH_PREFIX "$@" 3>&-
}

# registry KEY [OPTION...]: what `reg query` says of KEY in the file's prefix, without its CRs.
registry() {
    in_fresh_prefix "$WINE" reg query "$@" | tr -d '\r'
}

installed_files() {
    ls "$FRESH_PREFIX/drive_c/Program Files/computername" 2>/dev/null || true
}

@test "the zip holds bin/computername.exe and the terms, and the program runs from where it is unpacked" {
    cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BATS_TEST_TMPDIR/packages" >/dev/null
    local zip=$BATS_TEST_TMPDIR/packages/computername-$PROJECT_VERSION-win64.zip
    run cmake -E tar tf "$zip"
    assert_equal "$(sort <<<"$output")" $'LICENSE.txt\nTHIRD-PARTY-NOTICES.txt\nbin/\nbin/computername.exe'

    mkdir "$BATS_TEST_TMPDIR/unpacked"
    (cd "$BATS_TEST_TMPDIR/unpacked" && cmake -E tar xf "$zip")
    cmp "$BATS_TEST_TMPDIR/unpacked/bin/computername.exe" "$COMPUTERNAME_EXE"
    set_computer_name Unpacked
    run_with_stdout file "$WINE" "$BATS_TEST_TMPDIR/unpacked/bin/computername.exe"
    assert_result 'Unpacked\r\n' 0
}

@test "the MSI puts the program in Program Files and on PATH; removing it takes both away" {
    in_fresh_prefix "$WINE" msiexec /i "$MSI" /qn
    run installed_files
    assert_output $'LICENSE.txt\nTHIRD-PARTY-NOTICES.txt\ncomputername.exe'
    run registry "$environment_key" /v PATH
    assert_output --partial ';C:\Program Files\computername\'

    # By name, from a new process, as from a new prompt: the bytes of %COMPUTERNAME% and CR LF.
    run in_fresh_prefix "$WINE" cmd /c 'echo %COMPUTERNAME%'
    local expected=${output%$'\r'}
    run_with_stdout pipe in_fresh_prefix "$WINE" cmd /c computername
    assert_result "${expected//%/%%}"'\r\n' 0

    run registry "$uninstall_key" /s
    assert_line --regexp '^ +DisplayName +REG_SZ +computername$'
    assert_line --regexp "^ +DisplayVersion +REG_SZ +$PROJECT_VERSION\$"
    assert_line --regexp '^ +Publisher +REG_SZ +The computername developers$'

    in_fresh_prefix "$WINE" msiexec /x "$MSI" /qn
    run installed_files
    assert_output ''
    run registry "$environment_key" /v PATH
    assert_success
    refute_output --partial 'computername'
}

@test "a newer version of the MSI replaces the older one, which then refuses to go back" {
    # The newer version: this MSI with a higher version and a product code of its own, as the
    # next release's build gives it.
    local newer=$BATS_TEST_TMPDIR/newer.msi tables=$BATS_TEST_TMPDIR
    cp "$MSI" "$newer"
    msiinfo export "$newer" Property | sed "s/^ProductVersion\t.*/ProductVersion\t99.0.0/;
        s/^ProductCode\t.*/ProductCode\t{0F5E0C9A-2B7D-4E43-9C11-6D8A3B2F4E01}/" >"$tables/Property.idt"
    msiinfo export "$newer" Upgrade | sed "s/\t$PROJECT_VERSION\t/\t99.0.0\t/" >"$tables/Upgrade.idt"
    msibuild "$newer" -i "$tables/Property.idt" -i "$tables/Upgrade.idt"

    in_fresh_prefix "$WINE" msiexec /i "$MSI" /qn
    in_fresh_prefix "$WINE" msiexec /i "$newer" /qn
    run registry "$uninstall_key" /s
    run grep -E '^ +Display(Name|Version) ' <<<"$output"
    assert_output --regexp '^ +DisplayName +REG_SZ +computername
 +DisplayVersion +REG_SZ +99\.0\.0$'
    run registry "$environment_key" /v PATH
    assert_equal "$(grep -o 'computername' <<<"$output" | wc -l)" 1
    run in_fresh_prefix "$WINE" msiexec /i "$MSI" /qn
    assert_failure
    run registry "$uninstall_key" /s
    assert_line --regexp '^ +DisplayVersion +REG_SZ +99\.0\.0$'
    refute_line --regexp "^ +DisplayVersion +REG_SZ +$PROJECT_VERSION\$"

    in_fresh_prefix "$WINE" msiexec /x "$newer" /qn
    run installed_files
    assert_output ''
}
