#!/usr/bin/env bats
# The zip and the MSI of the Windows build: the zip unpacked and run under the suite's Wine; the
# MSI's tables as Windows Installer reads them. (windows_install.py installs it.)
# Needs: BUILD_DIR, SOURCE_DIR, MSI, PROJECT_VERSION, RELEASE_EPOCH, COMPUTERNAME_EXE, WINE, and a
# running wineserver.

load helpers/run
load helpers/wine
load helpers/runtime_notices

setup_file() {
    cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$BATS_FILE_TMPDIR/packages" >/dev/null
}

@test "the zip holds bin/computername.exe and the terms, and the program runs from where it is unpacked" {
    local zip=$BATS_FILE_TMPDIR/packages/computername-$PROJECT_VERSION-win64.zip
    run cmake -E tar tf "$zip"
    assert_equal "$(sort <<<"$output")" $'LICENSE.txt\nTHIRD-PARTY-NOTICES.txt\nbin/\nbin/computername.exe'

    mkdir "$BATS_TEST_TMPDIR/unpacked"
    (cd "$BATS_TEST_TMPDIR/unpacked" && cmake -E tar xf "$zip")
    cmp "$BATS_TEST_TMPDIR/unpacked/bin/computername.exe" "$COMPUTERNAME_EXE"
    set_computer_name Unpacked
    run_with_stdout file "$WINE" "$BATS_TEST_TMPDIR/unpacked/bin/computername.exe"
    assert_result 'Unpacked\r\n' 0
}

@test "the zip's and the MSI's notices name each runtime linked in, with its Debian source and version" {
    local unpacked=$BATS_TEST_TMPDIR zip=$BATS_FILE_TMPDIR/packages/computername-$PROJECT_VERSION-win64.zip
    mkdir "$unpacked/zip" "$unpacked/msi"
    (cd "$unpacked/zip" && cmake -E tar xf "$zip")
    (cd "$unpacked/msi" && msiextract "$MSI" >/dev/null)
    assert_notices_name_runtimes "$BUILD_DIR" 'libstdc++.a libmingwex.a' \
        zip="$unpacked/zip/THIRD-PARTY-NOTICES.txt" MSI="$unpacked/msi/computername/THIRD-PARTY-NOTICES.txt"
}

# table MSI NAME: the rows of one of the MSI's tables, without their CRs and the three heading lines.
table() {
    msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4 | LC_ALL=C sort
}

@test "the MSI's tables: the same upgrade code for good, the PATH row, no Change, the install location" {
    # The upgrade code ties every version together: a release with another would install beside
    # the one before instead of replacing it.
    run table "$MSI" Property
    assert_line $'UpgradeCode\t{81167E16-4812-4EAF-AE92-87DBCB1E2698}'
    assert_line $'ProductVersion\t'"$PROJECT_VERSION"
    assert_line $'ARPNOMODIFY\t1'
    # On PATH on install (the folder last), and off it again on removal: the "-".
    run table "$MSI" Environment
    assert_output $'SystemPath\t=-*PATH\t[~];[INSTALLDIR]\tProgram'
    # The installed-programs entry names the folder, set once costing has resolved it.
    run table "$MSI" CustomAction
    assert_output $'SetInstallLocation\t51\tARPINSTALLLOCATION\t[INSTALLDIR]\t'
    run table "$MSI" InstallExecuteSequence
    assert_line $'CostFinalize\t\t1000'
    assert_line $'SetInstallLocation\t\t1001'
    assert_line $'WriteEnvironmentStrings\t\t5200'
    assert_line $'RemoveEnvironmentStrings\t\t3300'
    # The exe's row carries the version and language of its version resource.
    run table "$MSI" File
    assert_line --regexp $'^computername\.exe\tProgram\tcomputername\.exe\t[0-9]+\t'"${PROJECT_VERSION//./\\.}"$'\\.0\t1033\t'
}

# build_msi EPOCH NAME: the MSI built again by its script into the test's NAME.msi, at EPOCH,
# from the inputs of the MSI under test or those that ENVIRONMENT_TABLE, EXE and PRODUCT_CODE
# name; run through the command that the array "through" gives, if any. Prints its package code.
build_msi() {
    local epoch=$1 name=$2 inputs=$SOURCE_DIR/packaging/windows work=$BATS_TEST_TMPDIR properties
    properties=$(table "$MSI" Property)
    SOURCE_DATE_EPOCH=$epoch "${through[@]}" cmake -DMSI="$work/$name.msi" -DWXS="$inputs/computername.wxs" \
        -DENVIRONMENT_TABLE="${ENVIRONMENT_TABLE:-$inputs/Environment.idt}" \
        -DCONTENTS="$SOURCE_DIR/packaging/contents.txt" -DSOURCE_DIR="$SOURCE_DIR" -DBINARY_DIR="$BUILD_DIR" \
        -DEXE="${EXE:-$COMPUTERNAME_EXE}" -DVERSION="$PROJECT_VERSION" \
        -DUPGRADE_CODE=81167E16-4812-4EAF-AE92-87DBCB1E2698 \
        -DPRODUCT_CODE="${PRODUCT_CODE:-$(sed -n 's/^ProductCode\t{\(.*\)}$/\1/p' <<<"$properties")}" \
        -DCOMPONENT_GUID="$(table "$MSI" Component | cut -f2 | tr -d '{}')" -DRELEASE_EPOCH=0 \
        -DWIXL="$(command -v wixl)" -DMSIBUILD="$(command -v msibuild)" \
        -P "$inputs/build-msi.cmake" >/dev/null
    msiinfo suminfo "$work/$name.msi" | sed -n 's/^Revision number (UUID): //p'
}

@test "a package code for every distinct package: another time or input gives another, the same inputs the same" {
    local inputs=$SOURCE_DIR/packaging/windows work=$BATS_TEST_TMPDIR
    sed 's/=-\*PATH/=*PATH/' "$inputs/Environment.idt" >"$work/changed.idt"
    { cat "$COMPUTERNAME_EXE"; printf x; } >"$work/changed.exe"
    local epoch=${SOURCE_DATE_EPOCH:-$RELEASE_EPOCH} same
    same=$(build_msi "$epoch" same)
    # Built again from the same inputs, it is the MSI under test, code and bytes.
    assert_equal "$same" "$(msiinfo suminfo "$MSI" | sed -n 's/^Revision number (UUID): //p')"
    cmp "$work/same.msi" "$MSI"
    local codes=("$same")
    codes+=("$(build_msi $((epoch + 1)) a-second-later)")
    codes+=("$(build_msi 0 another-epoch)")
    codes+=("$(ENVIRONMENT_TABLE=$work/changed.idt build_msi "$epoch" environment)")
    codes+=("$(EXE=$work/changed.exe build_msi "$epoch" file)")
    codes+=("$(PRODUCT_CODE=00000000-0000-4000-8000-000000000001 build_msi "$epoch" product)")
    assert_equal "$(printf '%s\n' "${codes[@]}" | sort -u | wc -l)" "${#codes[@]}"
}

@test "the MSI's build needs nothing of /dev/shm, where one killed leaves a semaphore behind: with it read-only, the same MSI" {
    local namespace through
    mount_namespace
    through=("${namespace[@]}" sh -c 'mount -t tmpfs -o ro tmpfs /dev/shm && exec "$@"' sh)
    build_msi "${SOURCE_DATE_EPOCH:-$RELEASE_EPOCH}" read-only-shm >/dev/null
    cmp "$BATS_TEST_TMPDIR/read-only-shm.msi" "$MSI"
}
