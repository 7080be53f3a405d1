#!/usr/bin/env bats
# What the built computername.exe is, read from the file itself with the cross binutils. Its
# imports, loader protections and manifest resource are checked by windows_host.py, on Windows
# too.
# Needs: COMPUTERNAME_EXE, MANIFEST_FILE, PROJECT_VERSION, OBJDUMP, WINDRES.

load helpers/run

setup_file() {
    "$OBJDUMP" -p "$COMPUTERNAME_EXE" >"$BATS_FILE_TMPDIR/headers"
}

@test "a PE32+ console program for x86-64" {
    run grep -E 'file format pei-x86-64$' "$BATS_FILE_TMPDIR/headers"
    assert_success
    run grep -E '^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)$' "$BATS_FILE_TMPDIR/headers"
    assert_success
    run grep -E '^Subsystem[[:space:]]+00000003[[:space:]]+\(Windows CUI\)$' "$BATS_FILE_TMPDIR/headers"
    assert_success
}

@test "the base relocations that ASLR needs are kept" {
    run grep -E 'Base Relocation Directory' "$BATS_FILE_TMPDIR/headers"
    refute_output --regexp ' 00000000 Base Relocation'
    run grep -x $'\trelocations stripped' "$BATS_FILE_TMPDIR/headers"
    assert_failure
}

@test "no section is both writable and executable" {
    run "$BATS_TEST_DIRNAME/helpers/pe_image.py" sections "$COMPUTERNAME_EXE"
    assert_line '.text r-x'
    refute_line --regexp ' .wx$'
}

@test "a version resource with the project version and the file's names, as Windows' version API reads them" {
    local numbers="${PROJECT_VERSION//./, }, 0"
    run "$WINDRES" -i "$COMPUTERNAME_EXE" -O rc
    assert_line " FILEVERSION $numbers"
    assert_line " PRODUCTVERSION $numbers"
    # Explorer reads the string table that the translation names: U.S. English, UTF-16. A
    # translation naming any other would leave the file's properties empty.
    run "$BATS_TEST_DIRNAME/helpers/pe_image.py" version "$COMPUTERNAME_EXE"
    assert_success
    assert_line 'Translation 0409 04b0'
    assert_line 'Tables 040904b0'
    #     string               value
    local strings=(
        FileVersion            "$PROJECT_VERSION"
        ProductVersion         "$PROJECT_VERSION"
        FileDescription        "Prints the local computer's name"
        CompanyName            'The computername developers'
        ProductName            computername
        InternalName           computername
        OriginalFilename       computername.exe
    )
    local i
    for ((i = 0; i < ${#strings[@]}; i += 2)); do
        assert_line "${strings[i]}: ${strings[i + 1]}"
    done
}

@test "the manifest is UTF-8 XML with a byte-order mark, standalone, with the elements in place" {
    assert_equal "$(head -c 3 "$MANIFEST_FILE" | hex)" 'ef bb bf'
    xmllint --noout "$MANIFEST_FILE"
    run grep -c '^.*<?xml version="1.0" encoding="UTF-8" standalone="yes"?>$' "$MANIFEST_FILE"
    assert_output 1
    run "$BATS_TEST_DIRNAME/helpers/xml_outline.py" "$MANIFEST_FILE"
    assert_output - <<'OUTLINE'
{urn:schemas-microsoft-com:asm.v1}assembly manifestVersion=1.0
  {urn:schemas-microsoft-com:asm.v3}trustInfo
    {urn:schemas-microsoft-com:asm.v3}security
      {urn:schemas-microsoft-com:asm.v3}requestedPrivileges
        {urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel level=asInvoker uiAccess=false
  {urn:schemas-microsoft-com:asm.v1}application
    {urn:schemas-microsoft-com:asm.v1}windowsSettings
      {http://schemas.microsoft.com/SMI/2019/WindowsSettings}activeCodePage "UTF-8"
OUTLINE
}
