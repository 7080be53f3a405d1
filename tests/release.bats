#!/usr/bin/env bats
# tools/release, run as a release is made: from copies of this checkout in other folders, at
# other times, with and without a signing certificate.
# Needs: SOURCE_DIR, PROJECT_VERSION, WINE, and a running wineserver.

load helpers/run
load helpers/wine

# release_from DIR [VAR=VALUE...]: copies this checkout, Git data included, to DIR and runs
# tools/release there with the variables given; the artefacts are in DIR/dist.
release_from() {
    mkdir -p "$1"
    tar -C "$SOURCE_DIR" --exclude=./build --exclude=./dist -cf - . | tar -C "$1" -xf -
    (cd "$1" && env "${@:2}" tools/release) >"$1.log" 2>&1 ||
        { cat "$1.log" >&3; return 1; }
}

# unpack DIST DIR: the packages in DIST unpacked into DIR/deb, DIR/zip and DIR/msi.
unpack() {
    mkdir -p "$2/deb" "$2/zip" "$2/msi"
    dpkg-deb --extract "$1"/*.deb "$2/deb"
    (cd "$2/zip" && cmake -E tar xf "$1"/*.zip)
    (cd "$2/msi" && msiextract "$1"/*.msi >/dev/null)
}

setup_file() {
    release_from "$BATS_FILE_TMPDIR/one"
}

@test "two copies of one commit, released seconds apart, give the same bytes in dist/" {
    sleep 1 # a later second, for anything that stamps the time
    release_from "$BATS_TEST_TMPDIR/two-in-a-longer-path"
    local one=$BATS_FILE_TMPDIR/one/dist two=$BATS_TEST_TMPDIR/two-in-a-longer-path/dist
    run ls "$one"
    assert_output "SHA256SUMS
computername-$PROJECT_VERSION-Linux.tar.gz
computername-$PROJECT_VERSION-win64.msi
computername-$PROJECT_VERSION-win64.zip
computername_${PROJECT_VERSION}_amd64.deb"
    (cd "$one" && sha256sum --check --quiet SHA256SUMS)
    diff -r "$one" "$two"
}

@test "the .deb meets Debian policy: lintian finds no error and no warning" {
    run lintian --fail-on error,warning "$BATS_FILE_TMPDIR"/one/dist/*.deb
    assert_success
    refute_output --regexp '^[EW]: '
}

@test "the .deb names the sources of what it links in, and every package carries their terms" {
    local dist=$BATS_FILE_TMPDIR/one/dist unpacked=$BATS_TEST_TMPDIR/unpacked
    run dpkg-deb --field "$dist"/*.deb Built-Using
    assert_output --regexp '^gcc-12 \(= [^)]+\), glibc \(= [^)]+\)$'
    unpack "$dist" "$unpacked"
    local doc=$unpacked/deb/usr/share/doc/computername
    for notices in "$doc/THIRD-PARTY-NOTICES" "$unpacked/zip/THIRD-PARTY-NOTICES.txt" \
        "$unpacked"/msi/computername/THIRD-PARTY-NOTICES.txt; do
        grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$notices"
        grep -q 'GNU GENERAL PUBLIC LICENSE' "$notices"
    done
    grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$doc/THIRD-PARTY-NOTICES"
    grep -q 'mingw-w64' "$unpacked/zip/THIRD-PARTY-NOTICES.txt"
    grep -q 'Permission is hereby granted' "$doc/copyright" "$unpacked/zip/LICENSE.txt"
    run osslsigncode verify -in "$unpacked/zip/bin/computername.exe"
    assert_failure
}

@test "with a certificate given, the exe in the zip and in the MSI, and the MSI, are signed" {
    local keys=$BATS_TEST_TMPDIR/keys
    mkdir "$keys"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=computername test signer' \
        -keyout "$keys/key.pem" -out "$keys/cert.pem" 2>/dev/null
    release_from "$BATS_TEST_TMPDIR/signed" \
        COMPUTERNAME_SIGNING_CERT="$keys/cert.pem" COMPUTERNAME_SIGNING_KEY="$keys/key.pem"
    local dist=$BATS_TEST_TMPDIR/signed/dist unpacked=$BATS_TEST_TMPDIR/unpacked
    unpack "$dist" "$unpacked"
    # Dated by the commit, as SOURCE_DATE_EPOCH defaults to, so that the bytes stay the same.
    local signing_time
    signing_time=$(date -u -d "@$(git -C "$SOURCE_DIR" log -1 --format=%ct)" '+%b %e %H:%M:%S %Y GMT')
    for signed in "$unpacked/zip/bin/computername.exe" \
        "$unpacked"/msi/computername/computername.exe "$dist"/*.msi; do
        run osslsigncode verify -CAfile "$keys/cert.pem" -in "$signed"
        assert_success
        assert_line 'Signature verification: ok'
        assert_line --regexp "^[[:space:]]+Signing time: $signing_time\$"
    done
    set_computer_name Signed
    run_with_stdout file "$WINE" "$unpacked/zip/bin/computername.exe"
    assert_result 'Signed\r\n' 0
}
