#!/usr/bin/env bats
# tools/check-release on copies of a real release, each changed as one who controls a mirror or a
# release page could (helpers/tamper_release.py), with the manifests, the build record's sums and
# SHA256SUMS written again, so that each row tests the check, not the sums. The release is the one a run
# makes once (the ctest fixture shared_release, helpers/shared_release.bash), read, never changed.
# Needs: SOURCE_DIR, PROJECT_VERSION, SHARED_RELEASE.

load helpers/run
load helpers/shared_release

setup() {
    DIST=$RELEASED/dist
    [[ -f $DIST/SHA256SUMS ]] || skip "no release in $DIST: the fixture shared_release (release_made) makes it"
    VERSION=$SHARED_VERSION
    DEB=computername_${VERSION}_amd64.deb
    TARBALL=computername-$VERSION-Linux.tar.gz
    TOP=computername-$VERSION-Linux
    ZIP=computername-$VERSION-win64.zip
    MSI=computername-$VERSION-win64.msi
}

# tampered KIND: a copy of the release, changed by KIND, in $copy.
tampered() {
    copy=$BATS_TEST_TMPDIR/$1
    rm -rf "$copy"
    cp -r "$DIST" "$copy"
    "$BATS_TEST_DIRNAME/helpers/tamper_release.py" "$copy" "$1"
}

@test "a real release, its sums written again, passes; each tamper with it is refused, named by its line" {
    # Where the zip's central directory begins, where the hidden entry goes, and its length as
    # helpers/tamper_release.py writes it: a local header (30 bytes), bin/computername.exe (20)
    # and "MZ another program\n" (19).
    local central hidden=$((30 + 20 + 19))
    central=$(python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).start_dir)' "$DIST/$ZIP")
    #     kind               what the check says
    local cases=(
        none                 'checked 4 packages'
        program-replaced     "$DEB: usr/bin/computername is not the program the SBOM names
$TARBALL: $TOP/bin/computername is not the program the SBOM names"
        sudoers              "$DEB: etc is not in the packaging's contents
$DEB: etc/sudoers.d is not in the packaging's contents
$DEB: etc/sudoers.d/everyone is not in the packaging's contents"
        cron                 "$DEB: etc is not in the packaging's contents
$DEB: etc/cron.d is not in the packaging's contents
$DEB: etc/cron.d/update is not in the packaging's contents"
        md5sums-zeroed       "$DEB: md5sums: gives usr/bin/computername an MD5 that is not its own"
        control-fields       "$DEB: control: Pre-Depends is not a field that the packaging writes
$DEB: control: Essential is not a field that the packaging writes"
        custom-action        "$MSI: table CustomAction has a row that the packaging does not write: 'AddUser\\t3106\\tSystemFolder\\tcmd.exe /c net user visitor secret /add\\t'
$MSI: table InstallExecuteSequence has a row that the packaging does not write: 'AddUser\\t\\t6500'"
        ls                   "$TARBALL: $TOP/bin/ls is not in the packaging's contents"
        dll                  "$ZIP: bin/version.dll is not in the packaging's contents: a program, library or manifest, which Windows loads beside the program"
        short-name           "$ZIP: bin/COMPUT~1.EXE is not in the packaging's contents: an 8.3 short name, which Windows may give another file"
        stream               "$ZIP: bin/computername.exe::\$DATA is not in the packaging's contents: a name with a :, an NTFS stream of another file"
        hidden-entry         "$ZIP: cannot be read: bytes $central to $((central + hidden)) belong to no entry that its central directory names"
        winget-other         'winget.Other.Package.installer.yaml: not a file that this release holds, by its build record'
        scoop-second         'scoop.computername-extras.json: not a file that a release holds'
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        tampered "${cases[i]}"
        # Each row's sums hold: what refuses it is the check.
        (cd "$copy" && sha256sum --check --quiet SHA256SUMS)
        run "$SOURCE_DIR/tools/check-release" "$copy"
        if [[ ${cases[i]} == none ]]; then assert_success; else assert_failure; fi
        assert_output "${cases[i + 1]}"
    done
}
