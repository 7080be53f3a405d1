#!/usr/bin/env bats
# tools/release, run as a release is made: from copies of this checkout in other folders, at
# other times, by other users, with and without a signing certificate, and with bad inputs.
# Needs: SOURCE_DIR, PROJECT_VERSION, CHECKERS, WINE and WINESERVER (for a Wine of its own), and
# SHARED_RELEASE, the release that tests/release_made.bats made (helpers/shared_release names its
# parts). Its cases may run side by side: each that releases has a copy of its own.

load helpers/run
load helpers/wine
load helpers/same_bytes
load helpers/shared_release
# The version that releases of this checkout carry, and a time other than its commit's to give
# them: later, since a release date after the release's time is refused.
export VERSION LATER
VERSION=$(version_of "$SOURCE_DIR")
LATER=$(($(git -C "$SOURCE_DIR" log -1 --format=%ct) + 1))

# release_in DIR [VAR=VALUE...]: runs DIR/tools/release from DIR's parent folder (so relative
# paths are taken from there) with the variables given. Sets $status and $output. A checkout
# under test with uncommitted changes is released as it is.
release_in() {
    local allow=()
    [[ -z $(git -C "$SOURCE_DIR" status --porcelain) ]] || allow=(COMPUTERNAME_ALLOW_DIRTY=1)
    run env "${allow[@]}" "${@:2}" bash -c 'cd "$(dirname "$0")" && "$0"/tools/release' "$1" 3>&-
}

# release_from DIR [VAR=VALUE...]: a copy of this checkout in DIR, released; it must succeed.
release_from() {
    copy_checkout "$1"
    release_in "$@"
    ((status == 0)) || { printf '%s\n' "$output" >&3; return 1; }
}

# three_days_on COMMAND [ARGUMENT...]: COMMAND on a clock three days ahead, libfaketime preloaded
# as the MSI's build preloads it (faketime would leave a semaphore behind, if killed, for the
# next faketime given its process ID to fail on). The library's first process keeps one in
# /dev/shm for the processes it starts, removed as it exits but left if it execs another
# program: so that process is a shell that runs COMMAND and exits.
three_days_on() {
    LD_PRELOAD="/usr/\$LIB/faketime/libfaketime.so.1" FAKETIME=+3d bash -c '"$@"; exit' three_days_on "$@"
}

# wait_for FILE: until something has written FILE, for as long as a loaded machine may need (ten
# minutes at the most); fails if nothing did.
wait_for() {
    local _
    for _ in {1..6000}; do [[ -s $1 ]] && return; sleep 0.1; done
    return 1
}

# unpack DIST DIR: the packages in DIST unpacked into DIR/deb, DIR/zip and DIR/msi.
unpack() {
    mkdir -p "$2/deb" "$2/zip" "$2/msi"
    dpkg-deb --extract "$1"/*.deb "$2/deb"
    (cd "$2/zip" && cmake -E tar xf "$1"/*.zip)
    (cd "$2/msi" && msiextract "$1"/*.msi >/dev/null)
}

# assert_sums_name_every_file DIST: DIST/SHA256SUMS names every other file in DIST, and each
# sum holds.
assert_sums_name_every_file() {
    assert_equal "$(cut -d' ' -f3- "$1/SHA256SUMS")" \
        "$(cd "$1" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort)"
    (cd "$1" && sha256sum --check --quiet SHA256SUMS)
}

# assert_strips_to_unsigned EXE: without its signature, the signed EXE (of a copy of the shared
# release's checkout) is the shared release's computername.exe, byte for byte.
assert_strips_to_unsigned() {
    local unsigned=$BATS_TEST_TMPDIR/unsigned
    osslsigncode remove-signature -in "$1" -out "$BATS_TEST_TMPDIR/stripped.exe" >/dev/null
    mkdir "$unsigned" && (cd "$unsigned" && cmake -E tar xf "$RELEASED"/dist/*.zip)
    assert_same_bytes "$BATS_TEST_TMPDIR/stripped.exe" "$unsigned/bin/computername.exe"
}

# make_certificate DIR NAME [USAGE [OPENSSL_REQ_OPTION...]]: DIR/NAME.pem and DIR/NAME.key, a
# self-signed certificate for USAGE (by default code signing), valid for one day unless the
# options say otherwise.
make_certificate() {
    mkdir -p "$1"
    openssl req -x509 -newkey rsa:2048 -noenc -days 1 -subj "/CN=computername test $2" \
        -addext "extendedKeyUsage=${3:-codeSigning}" "${@:4}" -keyout "$1/$2.key" -out "$1/$2.pem" 2>/dev/null
}

# make_issued_certificate DIR NAME: DIR/NAME.key, an EC key, and DIR/NAME.pem, a code-signing
# certificate for it issued by a CA of its own, DIR/NAME-ca.pem, and DIR/NAME-chain.pem, both.
make_issued_certificate() {
    make_certificate "$1" "$2-ca" anyExtendedKeyUsage -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -noenc -subj "/CN=computername test $2" \
        -keyout "$1/$2.key" -out "$1/$2.csr" 2>/dev/null
    openssl x509 -req -in "$1/$2.csr" -CA "$1/$2-ca.pem" -CAkey "$1/$2-ca.key" -days 1 -out "$1/$2.pem" \
        -extfile <(printf 'extendedKeyUsage=codeSigning\nkeyUsage=critical,digitalSignature\n') 2>/dev/null
    cat "$1/$2.pem" "$1/$2-ca.pem" >"$1/$2-chain.pem"
}

setup_file() {
    # The shared release's commit rebuilt as "Verify a release" says, from its record: later, in a
    # longer path, by another user under umask 002.
    export OTHER_BUILDER=$BATS_FILE_TMPDIR/other/a-longer-path/two
    if ((EUID == 0)); then
        # A folder that another user can reach, and the checkout made theirs.
        OTHER_BUILDER=$(mktemp -d /tmp/computername-release.XXXXXX)/two
        chmod 755 "${OTHER_BUILDER%/two}"
    fi
    SOURCE_DIR=$RELEASED copy_checkout "$OTHER_BUILDER"
    # A checkout made as on Windows, with CR LF line ends that Git does not count as changes, and
    # a header of its own that Git ignores, in the way of the one the resource script includes.
    local crlf=(LICENSE CHANGELOG.md docs/computername.1.in)
    git -C "$OTHER_BUILDER" config core.autocrlf true
    (cd "$OTHER_BUILDER" && rm "${crlf[@]}" && git checkout -q -- "${crlf[@]}")
    printf '#include_next <winresrc.h>\n#undef VFT_APP\n#define VFT_APP 0x2L\n' >"$OTHER_BUILDER/res/winresrc.h"
    # A clone made without Git's templates has no info/ folder.
    local exclude
    exclude=$(git -C "$OTHER_BUILDER" rev-parse --path-format=absolute --git-path info/exclude)
    mkdir -p "${exclude%/*}"
    echo /res/winresrc.h >>"$exclude"
    local recorded=${OTHER_BUILDER%/two}/release.env wrappers=${OTHER_BUILDER%/two}/wrappers
    sed -n '/^Environment:/,/^[^ ]/s/^ //p' "$RELEASED"/dist/*.buildinfo >"$recorded"
    # Tools of its own first on PATH, which would write down that they ran.
    mkdir "$wrappers"
    for tool in cmake ninja git python3; do
        printf '#!/bin/sh\necho "$0" >>%s/ran\nexit 1\n' "$wrappers" >"$wrappers/$tool"
        chmod +x "$wrappers/$tool"
    done
    # Far from UTC, in another locale, and with variables that CMake and the compilers read.
    local rebuild=(env TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LDFLAGS=-Wl,--build-id=sha1 CXXFLAGS=-O0
        CXX=/nowhere/c++ CMAKE_TOOLCHAIN_FILE=/nowhere/toolchain.cmake CMAKE_INSTALL_MODE=ABS_SYMLINK
        "CMAKE_CXX_LINKER_LAUNCHER=$wrappers/cmake" PATH="$wrappers:$PATH"
        bash -c 'umask 002 && set -a && . "$0" && set +a && exec "$@"' "$recorded")
    if ((EUID == 0)); then
        chown -R nobody:nogroup "$OTHER_BUILDER" "$wrappers"
        release_in "$OTHER_BUILDER" HOME="$OTHER_BUILDER" setpriv --reuid=nobody --regid=nogroup \
            --clear-groups "${rebuild[@]}"
    else
        release_in "$OTHER_BUILDER" "${rebuild[@]}"
    fi
    ((status == 0)) || { printf '%s\n' "$output" >&3; return 1; }
    printf '%s\n' "$output" >"$BATS_FILE_TMPDIR/other-builder"
}

teardown_file() {
    [[ $OTHER_BUILDER != /tmp/computername-release.* ]] || rm -rf "${OTHER_BUILDER%/two}"
}

@test "two copies of one commit, released apart by other users, umasks, time zones, locales, flags, tools and line ends, give the same bytes" {
    local one=$RELEASED/dist two=$OTHER_BUILDER/dist
    # The other time zone is in force, fourteen hours from UTC; the other checkout has CR LF
    # where Git stores LF, and an ignored header beside the resource script.
    assert_equal "$(TZ=Pacific/Kiritimati date -d @1700000000 +%z)" +1400
    grep -q $'\r$' "$OTHER_BUILDER/LICENSE"
    run git -c safe.directory='*' -C "$OTHER_BUILDER" status --porcelain LICENSE packaging docs res
    assert_output ''
    assert [ -e "$OTHER_BUILDER/res/winresrc.h" ]
    run cat "$BATS_FILE_TMPDIR/other-builder"
    local variable
    # Each value as the release quotes it.
    for variable in CXX=/nowhere/c++ CXXFLAGS=-O0 'LDFLAGS=-Wl\,--build-id=sha1' \
        CMAKE_TOOLCHAIN_FILE=/nowhere/toolchain.cmake CMAKE_INSTALL_MODE=ABS_SYMLINK \
        "CMAKE_CXX_LINKER_LAUNCHER=${OTHER_BUILDER%/two}/wrappers/cmake"; do
        assert_line "release: left out of the build, since it would change the bytes: $variable"
    done
    refute_line --partial 'bytes: PATH='
    assert [ ! -e "${OTHER_BUILDER%/two}/wrappers/ran" ]
    run ls "$one"
    assert_output "SHA256SUMS
computername-$SHARED_VERSION-Linux.tar.gz
computername-$SHARED_VERSION-win64.msi
computername-$SHARED_VERSION-win64.zip
computername-$SHARED_VERSION.buildinfo
computername-$SHARED_VERSION.cdx.json
computername_${SHARED_VERSION}_amd64.deb
scoop.computername.json
winget.$SHARED_WINGET_ID.installer.yaml
winget.$SHARED_WINGET_ID.locale.en-US.yaml
winget.$SHARED_WINGET_ID.yaml"
    assert_sums_name_every_file "$one"
    assert_same_bytes "$one" "$two"
}

@test "a release says which version it carries: after the changelog's last one, from its commit, where changes are unreleased; to Windows in four numbers" {
    local windows=$PROJECT_VERSION dist=$RELEASED/dist unpacked=$BATS_TEST_TMPDIR/unpacked
    local said="release: version $SHARED_VERSION"
    if [[ $SHARED_VERSION != "$PROJECT_VERSION" ]]; then
        windows=$PROJECT_VERSION.$(git -C "$RELEASED" rev-list --count HEAD)
        said+=": CHANGELOG.md lists changes after $PROJECT_VERSION, so the packages say they come after it (to Windows, $windows)"
    fi
    run grep '^release: version ' "$SHARED_LOG"
    assert_output "$said"
    assert_equal "$(dpkg-deb --field "$dist/computername_${SHARED_VERSION}_amd64.deb" Version)" "$SHARED_VERSION"
    run bash -c 'dpkg-deb --fsys-tarfile "$1" | tar -xO ./usr/share/doc/computername/changelog.gz | zcat' _ \
        "$dist/computername_${SHARED_VERSION}_amd64.deb"
    assert_equal "${lines[0]}" "computername ($SHARED_VERSION) unstable; urgency=medium"
    run bash -c 'msiinfo export "$1" Property | tr -d "\r" | grep "^ProductVersion"' _ "$dist/computername-$SHARED_VERSION-win64.msi"
    assert_output "ProductVersion	$windows"
    mkdir "$unpacked" && (cd "$unpacked" && cmake -E tar xf "$dist/computername-$SHARED_VERSION-win64.zip")
    run x86_64-w64-mingw32-windres -i "$unpacked/bin/computername.exe" -O rc
    local numbers=${windows//./, }
    [[ $SHARED_VERSION != "$PROJECT_VERSION" ]] || numbers+=", 0"
    assert_line " FILEVERSION $numbers"
    run python3 "$BATS_TEST_DIRNAME/helpers/pe_image.py" version "$unpacked/bin/computername.exe"
    assert_line "FileVersion: $SHARED_VERSION"
}

@test "every archive holds its files as root's, with modes 0755 and 0644, whoever built it" {
    local archive
    for archive in "$OTHER_BUILDER"/dist/*.{deb,tar.gz,zip}; do
        run "$BATS_TEST_DIRNAME/helpers/archive_entries.py" "$archive"
        assert_success
        assert_output --partial 'computername'
        # Each line: mode, uid, gid, name. The program 0755, folders 0755, other files 0644.
        assert_line --regexp '^0755 0 0 (.*/)?bin/computername(\.exe)?$'
        run grep -Ev '^(0755 0 0 .*/|0755 0 0 (.*/)?bin/computername(\.exe)?|0644 0 0 .*[^/])$' <<<"$output"
        assert_output ''
    done
}

@test "the .deb built under umask 002 meets Debian policy: lintian finds no tag, pedantic and info ones included, but those overridden" {
    # Every tag that stays has its reason in packaging/debian/lintian-overrides.
    run lintian --display-info --pedantic --fail-on error,warning,info,pedantic "$OTHER_BUILDER"/dist/*.deb
    assert_success
    refute_line --regexp '^[A-Z]: '
}

@test "the .deb names the sources of what it links in, and every package carries the licence, their terms and, in its notices, those sources" {
    local dist=$RELEASED/dist unpacked=$BATS_TEST_TMPDIR/unpacked
    # The Debian sources of the C++ and C runtimes of the toolchain in use, whatever its release.
    local archive expected=()
    for archive in libstdc++.a libc.a; do
        local owner
        owner=$(dpkg-query --search "$(realpath "$(g++ -print-file-name=$archive)")" | cut -d: -f1)
        expected+=("$(dpkg-query --show --showformat='${source:Package} (= ${source:Version})' "$owner")")
    done
    run dpkg-deb --field "$dist"/*.deb Built-Using
    assert_output "${expected[0]}, ${expected[1]}"
    # The maintainer as given, byte for byte.
    run dpkg-deb --field "$dist"/*.deb Maintainer
    assert_output "$SHARED_MAINTAINER"
    unpack "$dist" "$unpacked"
    local doc=$unpacked/deb/usr/share/doc/computername
    for notices in "$doc/THIRD-PARTY-NOTICES" "$unpacked/zip/THIRD-PARTY-NOTICES.txt" \
        "$unpacked"/msi/computername/THIRD-PARTY-NOTICES.txt; do
        grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$notices"
        grep -q 'GNU GENERAL PUBLIC LICENSE' "$notices"
    done
    grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$doc/THIRD-PARTY-NOTICES"
    grep -q 'mingw-w64' "$unpacked/zip/THIRD-PARTY-NOTICES.txt"
    # Each runtime with its Debian source, as the builds' own compilers find it.
    load helpers/runtime_notices
    tar -xzOf "$dist/computername-$SHARED_VERSION-Linux.tar.gz" \
        "computername-$SHARED_VERSION-Linux/share/doc/computername/THIRD-PARTY-NOTICES" >"$unpacked/tarball-notices"
    assert_notices_name_runtimes "$RELEASED/build/release" 'libstdc++.a libc.a' \
        .deb="$doc/THIRD-PARTY-NOTICES" tarball="$unpacked/tarball-notices"
    assert_notices_name_runtimes "$RELEASED/build/release-windows" 'libstdc++.a libmingwex.a' \
        zip="$unpacked/zip/THIRD-PARTY-NOTICES.txt" MSI="$unpacked/msi/computername/THIRD-PARTY-NOTICES.txt"
    # The licence itself: the file in the zip and the MSI, and the Expat text of the .deb's
    # copyright file, which Debian's format indents.
    cmp "$SOURCE_DIR/LICENSE" "$unpacked/zip/LICENSE.txt"
    cmp "$SOURCE_DIR/LICENSE" "$unpacked/msi/computername/LICENSE.txt"
    diff <(sed -n '/^Permission/,$p' "$SOURCE_DIR/LICENSE") \
        <(sed -n '/^License: Expat$/,/^[^ ]/{/^ /p}' "$doc/copyright" | sed 's/^ //; s/^\.$//')
    run osslsigncode verify -in "$unpacked/zip/bin/computername.exe"
    assert_failure
}

# compiler_of BUILD: the C++ compiler that the build tree BUILD was configured with.
compiler_of() {
    sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$1/CMakeCache.txt"
}

# runtime_sources BUILD ARCHIVE...: the purls of the Debian sources whose code each ARCHIVE that
# BUILD's compiler links in holds, as dpkg tells them: the source of the package that holds it,
# and the sources that package says it was built from.
runtime_sources() {
    local compiler archive owner
    compiler=$(compiler_of "$1")
    for archive in "${@:2}"; do
        owner=$(dpkg-query --search "$(realpath "$("$compiler" -print-file-name="$archive")")" | cut -d: -f1)
        dpkg-query --show --showformat='${source:Package} (= ${source:Version}), ${Built-Using}\n' "$owner"
    done | sed 's/, /\n/g' | sed -nE 's/^([^ ]+) \(= ([^)]+)\)$/pkg:deb\/debian\/\1@\2?arch=source/p' |
        sed 's/+/%2B/g; s/:\([0-9]*\)%/%3A\1%/' | LC_ALL=C sort -u | xargs
}

@test "the SBOM passes the CycloneDX 1.6 schema" {
    [[ -d $CHECKERS/node_modules ]] || skip "the SBOM checker is not installed: tools/test-all installs it, with npm"
    run node "$CHECKERS/validate-sbom.js" "$RELEASED/dist/computername-$SHARED_VERSION.cdx.json"
    assert_success
}

@test "the SBOM names each executable, its licence, and every source linked into it" {
    local dist=$RELEASED/dist unpacked=$BATS_TEST_TMPDIR/unpacked
    local sbom=$dist/computername-$SHARED_VERSION.cdx.json
    unpack "$dist" "$unpacked"
    # Each executable: the file it describes, each hash recomputed with the algorithm it names,
    # its licence, and the sources it depends on; and what the project depends on.
    run python3 - "$sbom" "$unpacked/deb/usr/bin/computername" "$unpacked/zip/bin/computername.exe" <<'EOF'
import hashlib, json, sys
bom = json.load(open(sys.argv[1]))
files = {"computername": sys.argv[2], "computername.exe": sys.argv[3]}
components = {c["bom-ref"]: c for c in bom["components"]}
needs = {d["ref"]: d["dependsOn"] for d in bom["dependencies"]}
project = bom["metadata"]["component"]
print("project", project["name"], project["version"], project["licenses"],
      "needs", *sorted(components[ref]["name"] for ref in needs[project["bom-ref"]]))
for ref, component in components.items():
    if component["type"] == "application":
        data = open(files[component["name"]], "rb").read()
        for digest in component["hashes"]:
            held = hashlib.new(digest["alg"].replace("-", "").lower(), data).hexdigest() == digest["content"]
            print(component["name"], digest["alg"], "holds" if held else "does not hold")
        print(component["name"], component["licenses"], "needs", *sorted(components[n]["purl"] for n in needs[ref]))
    else:
        print(component["purl"], component["licenses"][0]["expression"])
print("time", bom["metadata"]["timestamp"])
print("made from", *(f"{p['name']}={p['value']}" for p in bom["metadata"]["properties"]))
EOF
    assert_success
    assert_line "project computername $SHARED_VERSION [{'license': {'id': 'MIT'}}] needs computername computername.exe"
    assert_line 'computername SHA-256 holds'
    assert_line 'computername.exe SHA-256 holds'
    refute_line --partial 'does not hold'
    assert_line "computername [{'license': {'id': 'MIT'}}] needs $(runtime_sources "$RELEASED/build/release" libstdc++.a libc.a)"
    assert_line "computername.exe [{'license': {'id': 'MIT'}}] needs $(runtime_sources "$RELEASED/build/release-windows" libstdc++.a libmingwex.a)"
    # The GCC runtime of MinGW-w64 is Debian's GCC: the source that advisories name is there.
    assert_line --regexp '^pkg:deb/debian/gcc-[0-9]+@[^ ]+\?arch=source GPL-3\.0-or-later WITH GCC-exception-3\.1$'
    assert_line --regexp '^pkg:deb/debian/mingw-w64@[^ ]+\?arch=source [A-Z]'
    assert_line "time $(date -u -d "@$(git -C "$RELEASED" log -1 --format=%ct)" +%Y-%m-%dT%H:%M:%SZ)"
    # Of one commit, with no changes beyond it (a release with changes is shown apart).
    assert_line "made from computername:commit=$(git -C "$RELEASED" rev-parse HEAD) computername:uncommitted-changes=false computername:source-tree=$(git -C "$RELEASED" rev-parse 'HEAD^{tree}')"
}

@test "the build record names the Debian release and the installed version of every package that made the release" {
    local record=$RELEASED/dist/computername-$SHARED_VERSION.buildinfo
    grep -qx "computername-$SHARED_VERSION.buildinfo" <(cut -d' ' -f3 "$RELEASED/dist/SHA256SUMS")
    run sed -n '/^Installed-Build-Depends:/,/^[^ ]/s/^ \([^ ]*\) (= \([^)]*\)),\{0,1\}$/\1 \2/p' "$record"
    assert_success
    local depends=$output package version
    # Every entry is what dpkg says is installed here.
    while read -r package version; do
        assert_equal "$package $(dpkg-query --show --showformat='${Version}' "$package")" "$package $version"
    done <<<"$depends"
    # Among them, the packages that hold the compilers, their parts and runtimes, binutils, and
    # every tool that builds or packages a release.
    local windows native file owner
    windows=$(compiler_of "$RELEASED/build/release-windows")
    native=$(compiler_of "$RELEASED/build/release")
    for file in "$("$native" -print-prog-name=cc1plus)" "$("$windows" -print-prog-name=cc1plus)" \
        "$("$native" -print-file-name=libc.a)" "$("$native" -print-file-name=libstdc++.a)" \
        "$("$windows" -print-file-name=libstdc++.a)" "$("$windows" -print-file-name=libmingwex.a)" \
        "$(command -v "$("$native" -print-prog-name=ld)")" "$("$windows" -print-prog-name=ld)" \
        /usr/bin/python3 "$(command -v cmake)" "$(command -v ninja)" "$(command -v dpkg-deb)" \
        "$(command -v wixl)" "$(command -v msibuild)" "$(dpkg -L libfaketime | grep '/libfaketime\.so\.1$')" \
        /etc/debian_version; do
        owner=$(dpkg-query --search "$(realpath "$file")" 2>/dev/null || dpkg-query --search "$file")
        owner=${owner%%:*}
        grep -q "^${owner%%:*}\(:[a-z0-9]*\)\? " <<<"$depends" || fail "$file: its package $owner is not named"
    done
    # Unsigned: no signing tool ran, so none is named.
    refute_line --regexp '^(osslsigncode|openssl) '
    run grep -x "X-Debian-Release: $(</etc/debian_version)" "$record"
    assert_success
    # The commit, and that the release held no changes beyond it (a release with changes is
    # shown apart).
    run grep '^X-' "$record"
    assert_output "X-Debian-Release: $(</etc/debian_version)
X-Commit: $(git -C "$RELEASED" rev-parse HEAD)
X-Uncommitted-Changes: no
X-Source-Tree: $(git -C "$RELEASED" rev-parse 'HEAD^{tree}')"
    # The settings it was given, as a rebuild gives them again.
    run sed -n '/^Environment:/,$p' "$record"
    assert_output "Environment:
 SOURCE_DATE_EPOCH=$(git -C "$RELEASED" log -1 --format=%ct)
 COMPUTERNAME_MAINTAINER='Jöhn O'\"'\"'Brien-Smith <j@example.org>'
 COMPUTERNAME_RELEASE_URL=$SHARED_URL
 COMPUTERNAME_WINGET_ID=$SHARED_WINGET_ID
 COMPUTERNAME_VERSION=$SHARED_VERSION"
}

# tamper DIST FAULT: one package in DIST changed as a faulty build could have made it, and summed
# again. The check's other faults are shown by small releases, in tests/unit/test_check.py.
tamper() {
    case $2 in
    another-program) python3 - "$1"/*.zip <<'EOF' ;;
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    entries = [(info, archive.read(info)) for info in archive.infolist()]
with zipfile.ZipFile(sys.argv[1], "w") as archive:
    for info, data in entries:
        archive.writestr(info, data + b"\0" if info.filename == "bin/computername.exe" else data)
EOF
    link-outside)
        local tree=$BATS_TEST_TMPDIR/tree
        dpkg-deb --raw-extract "$1"/*.deb "$tree"
        ln -s ../../../../../etc/passwd "$tree/usr/share/doc/computername/notes"
        dpkg-deb --root-owner-group -Zgzip --build "$tree" "$(echo "$1"/*.deb)" >/dev/null
        rm -rf "$tree"
        ;;
    esac
    sum_up_again "$1"
}

# sum_up_again DIST: the build record's Checksums-Sha256 and SHA256SUMS written again for DIST's
# files, as one who changed them would, so that what is tested is the check, not the sums.
sum_up_again() {
    python3 -c 'import hashlib, pathlib, re, sys
dist = pathlib.Path(sys.argv[1])
record = next(dist.glob("*.buildinfo"))
def entry(match):
    data = (dist / match[1]).read_bytes()
    return f" {hashlib.sha256(data).hexdigest()} {len(data)} {match[1]}"
record.write_text(re.sub(r"(?m)^ [0-9a-f]{64} [0-9]+ (\S+)$", entry, record.read_text()))' "$1"
    (cd "$1" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort |
        xargs -d '\n' sha256sum -- >SHA256SUMS)
}

@test "what ships is what was built: a package holding a link out of itself, or another program, stops the release" {
    run "$SOURCE_DIR/tools/check-release" "$RELEASED/dist"
    assert_success
    assert_output 'checked 4 packages'
    local version=$SHARED_VERSION dist=$BATS_TEST_TMPDIR/dist
    #     fault               what the check says
    local cases=(
        another-program     "computername-$version-win64.zip: bin/computername.exe is not the program the SBOM names
scoop.computername.json: not the manifest that the packaging makes of this release, byte for byte"
        link-outside        "computername_${version}_amd64.deb: usr/share/doc/computername/notes is a link to ../../../../../etc/passwd, outside the package
computername_${version}_amd64.deb: usr/share/doc/computername/notes is not in the packaging's contents"
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        rm -rf "$dist" && cp -r "$RELEASED/dist" "$dist"
        tamper "$dist" "${cases[i]}"
        run "$SOURCE_DIR/tools/check-release" "$dist"
        assert_failure
        assert_output "${cases[i + 1]}"
    done
}

@test "signed with an RSA key under a passphrase, given by relative paths: every signature verifies, dated as told" {
    local keys=$BATS_TEST_TMPDIR/keys
    make_certificate "$keys" signer
    # Written on Windows, with CR LF: the line end is not part of the passphrase.
    printf 'a passphrase nobody sees\r\n' >"$keys/passphrase"
    openssl pkey -in "$keys/signer.key" -aes256 -passout 'pass:a passphrase nobody sees' -out "$keys/locked.key"
    # A copy of the shared release's checkout, whose unsigned program it strips to.
    SOURCE_DIR=$RELEASED release_from "$BATS_TEST_TMPDIR/signed" SOURCE_DATE_EPOCH=$LATER \
        COMPUTERNAME_SIGNING_CERT=keys/signer.pem COMPUTERNAME_SIGNING_KEY=keys/locked.key \
        COMPUTERNAME_SIGNING_PASSWORD_FILE=keys/passphrase
    assert_output --partial 'warning: COMPUTERNAME_TIMESTAMP_URL is not set'
    refute_output --partial 'a passphrase nobody sees'
    # Each step's log, signing's too, and no other: those that the manual lists.
    local listed
    listed=$(python3 -c 'import re, sys
text = open(sys.argv[1]).read()
told = text[text.index("logs to `build/release-logs/STEP.log`"):text.index("A failing step is named")]
print("\n".join(sorted(re.findall(r"`([a-z]+)`", told))))' "$SOURCE_DIR/docs/releasing.md")
    assert_equal "$(cd "$BATS_TEST_TMPDIR/signed/build/release-logs" && printf '%s\n' *.log | sed 's/\.log$//' | LC_ALL=C sort)" \
        "$listed"
    run grep -r -l --exclude-dir=release-source 'a passphrase nobody sees' "$BATS_TEST_TMPDIR/signed/build" \
        "$BATS_TEST_TMPDIR/signed/dist"
    assert_output ''
    local dist=$BATS_TEST_TMPDIR/signed/dist unpacked=$BATS_TEST_TMPDIR/unpacked
    unpack "$dist" "$unpacked"
    for signed in "$unpacked/zip/bin/computername.exe" \
        "$unpacked"/msi/computername/computername.exe "$dist"/*.msi; do
        run osslsigncode verify -CAfile "$keys/signer.pem" -in "$signed"
        assert_success
        assert_line 'Signature verification: ok'
        assert_line --regexp '^[[:space:]]*Message digest algorithm[[:space:]]*: SHA256$'
        assert_line --regexp "^[[:space:]]+Signing time: $(LC_ALL=C date -u -d "@$LATER" '+%b %e %H:%M:%S %Y') GMT\$"
    done
    # The caller's time is every file's time in the .deb, too.
    run bash -c "dpkg-deb --fsys-tarfile '$(echo "$dist"/*.deb)' | tar -tv --full-time | awk '{print \$4, \$5}' | sort -u"
    assert_output "$(date -u -d "@$LATER" '+%F %T')"
    assert_strips_to_unsigned "$unpacked/zip/bin/computername.exe"
    # As a user checks the download: against the signer's certificate, and not against the system's.
    run "$SOURCE_DIR/tools/check-release" "$dist" --ca-file "$keys/signer.pem"
    assert_success
    assert_output 'checked 4 packages'
    run "$SOURCE_DIR/tools/check-release" "$dist"
    assert_failure
    assert_line "computername-$SHARED_VERSION-win64.zip: bin/computername.exe: the signature does not verify (self-signed certificate)"
    assert_line "computername-$SHARED_VERSION-win64.msi: computername/computername.exe: the signature does not verify (self-signed certificate)"
    assert_line "computername-$SHARED_VERSION-win64.msi: the package: the signature does not verify (self-signed certificate)"
    # SHA256SUMS signed: as docs/releasing.md has users check it, and by check-release, which
    # refuses a SHA256SUMS written again after signing, and a release without the signature.
    run openssl cms -verify -binary -inform DER -in "$dist/SHA256SUMS.p7s" -content "$dist/SHA256SUMS" \
        -CAfile "$keys/signer.pem" -no-CApath -no-CAstore -purpose any -out /dev/null
    assert_success
    local copy=$BATS_TEST_TMPDIR/signed-copy
    cp -r "$dist" "$copy"
    sed -i 's/  / */' "$copy/SHA256SUMS"
    run "$SOURCE_DIR/tools/check-release" "$copy" --ca-file "$keys/signer.pem"
    assert_failure
    assert_output 'SHA256SUMS.p7s: not a signature of SHA256SUMS that verifies against the certificates given'
    rm "$copy/SHA256SUMS.p7s"
    run "$SOURCE_DIR/tools/check-release" "$copy" --ca-file "$keys/signer.pem"
    assert_failure
    assert_output 'SHA256SUMS.p7s: missing, where --ca-file asks for SHA256SUMS signed'
    # The signing tools ran, and the build record names them.
    grep -q '^ osslsigncode (= ' "$dist"/*.buildinfo
    grep -q '^ openssl (= ' "$dist"/*.buildinfo
    # Under a Wine of its own: this test shares none with the Wine tests that run beside it.
    export WINEPREFIX=$BATS_TEST_TMPDIR/wine
    "$BATS_TEST_DIRNAME/wine/start-server"
    set_computer_name Signed
    run_with_stdout file "$WINE" "$unpacked/zip/bin/computername.exe"
    "$BATS_TEST_DIRNAME/wine/stop-server"
    assert_result 'Signed\r\n' 0
}

@test "an EC key's time-stamped signatures, through a chain, verify after the certificate has expired, and strip to the unsigned bytes" {
    local keys=$BATS_TEST_TMPDIR/keys
    make_issued_certificate "$keys" signer
    make_certificate "$keys" tsa critical,timeStamping -days 3650
    # Ours, on 127.0.0.1, gone by itself after five minutes; its second answer, to the first
    # signature (after the release's probe), is an error, which the release tries again.
    "$BATS_TEST_DIRNAME/helpers/timestamp_server.py" "$keys" 300 fail-second 3>&- &
    local server=$!
    wait_for "$keys/port"
    SOURCE_DIR=$RELEASED release_from "$BATS_TEST_TMPDIR/stamped" \
        COMPUTERNAME_SIGNING_CERT="$keys/signer-chain.pem" COMPUTERNAME_SIGNING_KEY="$keys/signer.key" \
        COMPUTERNAME_TIMESTAMP_URL="http://127.0.0.1:$(<"$keys/port")" \
        COMPUTERNAME_TIMESTAMP_CA_FILE="$keys/tsa.pem"
    kill "$server"
    refute_output --partial 'warning'
    local dist=$BATS_TEST_TMPDIR/stamped/dist unpacked=$BATS_TEST_TMPDIR/unpacked
    unpack "$dist" "$unpacked"
    for signed in "$unpacked/zip/bin/computername.exe" "$dist"/*.msi; do
        run three_days_on osslsigncode verify -CAfile "$keys/signer-ca.pem" -TSA-CAfile "$keys/tsa.pem" -in "$signed"
        assert_success
        assert_line 'Timestamp Server Signature verification: ok'
        assert_line 'Signature verification: ok'
    done
    run "$SOURCE_DIR/tools/check-release" "$dist" --ca-file "$keys/signer-ca.pem" --tsa-ca-file "$keys/tsa.pem"
    assert_success
    assert_output 'checked 4 packages'
    assert_strips_to_unsigned "$unpacked/zip/bin/computername.exe"
    # SHA256SUMS.p7s carries its time stamp: it verifies after the certificate has expired, as
    # docs/releasing.md has users verify it and by check-release; without the stamp's time it does not.
    local copy=$BATS_TEST_TMPDIR/stamped-copy block
    cp -r "$dist" "$copy"
    cp "$keys/signer-ca.pem" "$copy/CHAIN.pem"
    cp "$keys/tsa.pem" "$copy/TSA.pem"
    block=$("$BATS_TEST_DIRNAME/helpers/doc_examples.py" "$SOURCE_DIR/docs/releasing.md" 'Verify a release' bash)
    run three_days_on bash -e -c "cd '$copy' && $block"
    assert_success
    run three_days_on openssl cms -verify -binary -inform DER -in "$dist/SHA256SUMS.p7s" -content "$dist/SHA256SUMS" \
        -CAfile "$keys/signer-ca.pem" -no-CApath -no-CAstore -purpose any -out /dev/null
    assert_failure
    run "$SOURCE_DIR/tools/check-release" "$dist" --ca-file "$keys/signer-ca.pem" --tsa-ca-file "$keys/tsa.pem" \
        --at-time "$(($(date +%s) + 3 * 86400))"
    assert_success
    assert_output 'checked 4 packages'
}

# never_answering_server PORT_FILE: a server on 127.0.0.1 that takes connections and never
# answers, gone by itself after two minutes; its port goes to PORT_FILE.
never_answering_server() {
    python3 -c 'import socket, sys, time
server = socket.create_server(("127.0.0.1", 0))
open(sys.argv[1], "w").write(str(server.getsockname()[1]))
held, end = [], time.time() + 120
while time.time() < end:
    server.settimeout(end - time.time())
    try:
        held.append(server.accept())
    except TimeoutError:
        break' "$1" 3>&- &
    wait_for "$1"
}

@test "each setting reaches its check before anything is built: a bad value stops the release, named" {
    # Each check's values, at and past its edges, are the release's unit tests
    # (tests/unit/test_settings.py); here, one value a setting, through the release itself, from
    # the caller's folder.
    local keys=$BATS_TEST_TMPDIR/keys
    make_certificate "$keys" signer
    openssl pkey -in "$keys/signer.key" -aes256 -passout pass:secret -out "$keys/locked.key"
    echo wrong >"$keys/wrong-passphrase"
    local refusing
    refusing=$(python3 -c 'import socket; s = socket.create_server(("127.0.0.1", 0)); print(s.getsockname()[1])')
    local copy=$BATS_TEST_TMPDIR/copy
    copy_checkout "$copy"
    local sign=(COMPUTERNAME_SIGNING_CERT="$keys/signer.pem" COMPUTERNAME_SIGNING_KEY="$keys/signer.key")
    local url=COMPUTERNAME_RELEASE_URL=https://example.org/computername
    #     expected message (a regular expression)                         variables (+ for a space)
    local cases=(
        'COMPUTERNAME_SIGNING_CERT is set but COMPUTERNAME_SIGNING_KEY is not'  "COMPUTERNAME_SIGNING_CERT=$keys/signer.pem"
        "COMPUTERNAME_SIGNING_CERT: $BATS_TEST_TMPDIR/keys/none.pem is not a readable file"  "COMPUTERNAME_SIGNING_CERT=keys/none.pem COMPUTERNAME_SIGNING_KEY=$keys/signer.key"
        'COMPUTERNAME_SIGNING_KEY: .* cannot be read as a PEM private key with the passphrase in COMPUTERNAME_SIGNING_PASSWORD_FILE'  "COMPUTERNAME_SIGNING_CERT=$keys/signer.pem COMPUTERNAME_SIGNING_KEY=$keys/locked.key COMPUTERNAME_SIGNING_PASSWORD_FILE=keys/wrong-passphrase"
        'COMPUTERNAME_TIMESTAMP_CA_FILE is set but COMPUTERNAME_SIGNING_CERT and COMPUTERNAME_SIGNING_KEY are not'  "COMPUTERNAME_TIMESTAMP_CA_FILE=$keys/signer.pem"
        'COMPUTERNAME_TIMESTAMP_URL: http://127.0.0.1:[0-9]+ gave no time stamp: \(7\) Failed to connect'  "${sign[*]} COMPUTERNAME_TIMESTAMP_URL=http://127.0.0.1:$refusing"
        "COMPUTERNAME_MAINTAINER must be one 'Name <address>', not Jane\\\\ Doe\$"  "COMPUTERNAME_MAINTAINER=Jane+Doe"
        'COMPUTERNAME_MAINTAINER must hold no control character'              "COMPUTERNAME_MAINTAINER=Eve"$'\n'"Depends:+evil+<a@b.example>"
        'COMPUTERNAME_WINGET_ID must be a winget package identifier'          "$url COMPUTERNAME_WINGET_ID=../../../escaped.Pkg"
        'COMPUTERNAME_WINGET_ID is set but COMPUTERNAME_RELEASE_URL is not'   'COMPUTERNAME_WINGET_ID=Example.Computername'
        'COMPUTERNAME_RELEASE_URL must be the http or https address of a folder'  'COMPUTERNAME_RELEASE_URL=https://example.org/my+release'
        'SOURCE_DATE_EPOCH must be a count of seconds'                        'SOURCE_DATE_EPOCH=yesterday'
        'COMPUTERNAME_ALLOW_DIRTY must be 1 \(release the uncommitted changes\) or unset, not yes'  'COMPUTERNAME_ALLOW_DIRTY=yes'
        'SOURCE_DATE_EPOCH=[0-9]+ .* is later than now: the clock that made it ran ahead. Set SOURCE_DATE_EPOCH'  "SOURCE_DATE_EPOCH=$(($(date +%s) + 86400))"
        "COMPUTERNAME_VERSION=9\.9\.9, but this (commit's version is ${VERSION//+/\\+}|is a release of $PROJECT_VERSION)"  'COMPUTERNAME_VERSION=9.9.9'
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        local variables
        IFS=' ' read -r -d '' -a variables < <(printf '%s\0' "${cases[i + 1]}")
        release_in "$copy" "${variables[@]//+/ }"
        assert_failure
        assert_line --regexp "^release: ${cases[i]}"
        assert [ ! -e "$copy/build" ]
        assert [ ! -e "$copy/dist" ]
    done
    assert [ ! -e "$BATS_TEST_TMPDIR/escaped.Pkg.yaml" ]
    # The release date in CMakeLists.txt: another day than the changelog's, and a day after the
    # release's time (the commit's), in both.
    local dated released=${PROJECT_VERSION//./\\.} after
    dated=$(sed -n 's/^## \[[0-9.]*\] - \([0-9-]*\)$/\1/p' "$copy/CHANGELOG.md" | head -n 1)
    after=$(date -u -d "@$((LATER + 86400))" +%F)
    cp "$copy/CMakeLists.txt" "$copy/CHANGELOG.md" "$BATS_TEST_TMPDIR"
    #     CMakeLists.txt  CHANGELOG.md  expected message (a regular expression)
    cases=(
        2026-11-02        "$dated"      "CMakeLists.txt's COMPUTERNAME_RELEASE_DATE is 2026-11-02, CHANGELOG.md dates $released $dated: give both the day it is released"
        "$after"          "$after"      "the release date of $released, $after, is after the release's time, .* date the version the day it is released"
    )
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        sed "s/^set(COMPUTERNAME_RELEASE_DATE .*)$/set(COMPUTERNAME_RELEASE_DATE ${cases[i]})/" \
            "$BATS_TEST_TMPDIR/CMakeLists.txt" >"$copy/CMakeLists.txt"
        sed "s/^## \[$released\] - .*$/## [$PROJECT_VERSION] - ${cases[i + 1]}/" "$BATS_TEST_TMPDIR/CHANGELOG.md" >"$copy/CHANGELOG.md"
        release_in "$copy" COMPUTERNAME_ALLOW_DIRTY=1
        assert_failure
        assert_line --regexp "^release: ${cases[i + 2]}"
        assert [ ! -e "$copy/build/release" ]
    done
    cp "$BATS_TEST_TMPDIR/CMakeLists.txt" "$BATS_TEST_TMPDIR/CHANGELOG.md" "$copy"
    # A version that the changelog has no section for.
    sed -i 's/^## \[\([0-9.]*\)\]/## [0.0.1]/' "$copy/CHANGELOG.md"
    release_in "$copy" COMPUTERNAME_ALLOW_DIRTY=1
    assert_failure
    assert_line --regexp "^release: CHANGELOG.md has no section for version $PROJECT_VERSION"
    assert [ ! -e "$copy/build/release" ]
}

@test "without a commit to date it by, or with uncommitted changes, the release stops and says why" {
    # An unpacked source tarball, one unpacked inside another repository, a repository with no
    # commit, and checkouts with a changed file, an untracked one, and a changed one that Git was
    # told to overlook (assume-unchanged, skip-worktree).
    local tarball=$BATS_TEST_TMPDIR/tarball inside=$BATS_TEST_TMPDIR/repository/computername
    local empty=$BATS_TEST_TMPDIR/empty changed=$BATS_TEST_TMPDIR/changed untracked=$BATS_TEST_TMPDIR/untracked
    local overlooked=$BATS_TEST_TMPDIR/overlooked skipped=$BATS_TEST_TMPDIR/skipped
    local dollar=$BATS_TEST_TMPDIR/'dollar$HOME'
    for copy in "$tarball" "$inside" "$empty" "$changed" "$untracked" "$overlooked" "$skipped" "$dollar"; do
        copy_checkout "$copy"
    done
    rm -rf "$tarball/.git" "$inside/.git" "$empty/.git"
    git init -q "$inside/.."
    git -C "$inside/.." -c user.name=other -c user.email=other@example.invalid commit -q --allow-empty -m other
    git init -q "$empty"
    echo '// changed' >>"$changed/src/main.cpp"
    : >"$untracked/notes.txt"
    git -C "$overlooked" update-index --assume-unchanged LICENSE
    git -C "$skipped" update-index --skip-worktree LICENSE
    echo changed >>"$overlooked/LICENSE"
    echo changed >>"$skipped/LICENSE"
    local dirty='uncommitted changes \(or files Git was told to overlook\); commit them, or set COMPUTERNAME_ALLOW_DIRTY=1:'
    #     copy           expected message (a regular expression)                       and a line of it
    local cases=(
        "$tarball"       ".* is not the top of a Git checkout .*: set SOURCE_DATE_EPOCH"  ''
        "$inside"        ".* is not the top of a Git checkout .*: set SOURCE_DATE_EPOCH"  ''
        "$empty"         "git log: fatal: .* does not have any commits yet"              ''
        "$changed"       "$dirty"                                                        ' M src/main.cpp'
        "$untracked"     "$dirty"                                                        '?? notes.txt'
        "$overlooked"    "$dirty"                                                        'assume-unchanged LICENSE'
        "$skipped"       "$dirty"                                                        'skip-worktree LICENSE'
        "$dollar"        ".*dollar.*HOME: the project's path may hold only letters, digits, spaces and \._/\+,@=~-"  ''
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        run env -u COMPUTERNAME_ALLOW_DIRTY bash -c 'cd "$0" && tools/release' "${cases[i]}"
        assert_failure
        assert_output --regexp "release: ${cases[i + 1]}"
        [[ -z ${cases[i + 2]} ]] || assert_line "${cases[i + 2]}"
        assert [ ! -e "${cases[i]}/build" ]
    done
    # Told so, it releases the changed checkout's tracked files, but not an untracked one, and
    # says so, and records it. Its changelog lists nothing unreleased: the version alone.
    : >"$changed/notes.txt"
    sed -i '/^## \[Unreleased\]/,/^## \[[0-9]/{/^## /!d}' "$changed/CHANGELOG.md"
    run env COMPUTERNAME_ALLOW_DIRTY=1 bash -c 'cd "$0" && tools/release' "$changed" 3>&-
    assert_success
    assert_line "release: version $PROJECT_VERSION"
    assert [ -s "$changed/dist/computername_${PROJECT_VERSION}_amd64.deb" ]
    grep -qx " COMPUTERNAME_VERSION=$PROJECT_VERSION" "$changed/dist/computername-$PROJECT_VERSION.buildinfo"
    assert_line --partial 'release: COMPUTERNAME_ALLOW_DIRTY=1: releasing the changes to tracked files'
    assert_line '?? notes.txt'
    grep -q '// changed' "$changed/build/release-source/src/main.cpp"
    assert [ ! -e "$changed/build/release-source/notes.txt" ]
    grep -qx 'X-Uncommitted-Changes: yes' "$changed"/dist/*.buildinfo
    # The SBOM says so too.
    run python3 -c 'import json, sys
for found in json.load(open(sys.argv[1]))["metadata"]["properties"]:
    print(found["name"], found["value"])' "$changed"/dist/*.cdx.json
    assert_line 'computername:uncommitted-changes true'
}

# handling_signal PID: whether PID blocks SIGHUP, SIGINT, SIGQUIT and SIGTERM (bits 0 to 2 and
# 14 of its mask), as a release does from the moment it begins to handle one of them.
handling_signal() {
    local key mask
    while IFS=$'\t' read -r key mask; do
        [[ $key != SigBlk: ]] || return $(((0x$mask & 0x4007) != 0x4007))
    done 2>/dev/null <"/proc/$1/status"
    return 1
}

# processes_in DIR: the processes whose working folder is in DIR.
processes_in() {
    local process
    for process in /proc/[0-9]*; do
        [[ $(readlink "$process/cwd" 2>/dev/null) != "$1"* ]] || echo "${process#/proc/}"
    done
}

@test "a failed or interrupted release leaves the previous dist/ as it was, and a failure shows its step's log" {
    local copy=$BATS_TEST_TMPDIR/copy
    copy_checkout "$copy"
    cp -a "$RELEASED/dist" "$copy/dist"
    echo 'this does not compile' >>"$copy/src/main.cpp"
    release_in "$copy" COMPUTERNAME_ALLOW_DIRTY=1
    assert_failure
    assert_output --regexp 'release: the build step failed; the end of .*/build/release-logs/build\.log:'
    assert_output --partial 'this does not compile'
    diff -r "$RELEASED/dist" "$copy/dist"

    # Stopped half-way through its configure or build step by a signal to the release alone (a
    # closed terminal's too): it ends what it started, CMake and the compilers included. A
    # background job starts with SIGINT ignored, and a shell cannot trap what it started with
    # ignored: perl puts it back.
    git -C "$copy" checkout -q src/main.cpp
    #     signal  status  sent once this step has begun
    # A second signal while the first is being handled changes nothing: it waits, and the next
    # release finds no child of this one holding the checkout. (So it is sent once the release
    # handles the first, unless it has ended by then: two signals that reach it together come
    # in either order.)
    local cases=(
        TERM      143     build
        INT       130     configure
        HUP       129     configure
        QUIT      131     configure
        TERM,TERM 143     build
        TERM,INT  143     configure
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        rm -rf "$copy/build"
        (cd "$copy" && COMPUTERNAME_ALLOW_DIRTY=1 exec perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' tools/release \
            >/dev/null 2>&1 3>&-) &
        local release=$! signals _
        IFS=, read -ra signals <<<"${cases[i]}"
        assert wait_for "$copy/build/release-logs/${cases[i + 2]}.log"
        kill -"${signals[0]}" "$release"
        if ((${#signals[@]} > 1)); then
            for _ in {1..60000}; do
                handling_signal "$release" || ! kill -0 "$release" 2>/dev/null && break
                sleep 0.01
            done
            # Ended by then (a zombie shows its mask until bash reaps it), it gets none.
            ! handling_signal "$release" || kill -"${signals[1]}" "$release" 2>/dev/null || :
        fi
        status=0
        wait "$release" || status=$?
        assert_equal "SIG${cases[i]}: status $status" "SIG${cases[i]}: status ${cases[i + 1]}"
        # Ended, not left to finish: the build went no further.
        for _ in {1..600}; do [[ -z $(processes_in "$copy") ]] && break; sleep 0.1; done
        assert_equal "SIG${cases[i]}: left running: $(processes_in "$copy")" "SIG${cases[i]}: left running: "
        assert [ ! -e "$copy/build/release/computername" ]
        diff -r "$RELEASED/dist" "$copy/dist"
        release_in "$copy" SOURCE_DATE_EPOCH=yesterday
        assert_line --regexp '^release: SOURCE_DATE_EPOCH must be'
    done
}

# assert_ends_at_once PID OUTPUT: the release PID, sent SIGTERM, ends within 10 s (however
# long what it waits for would take) with status 143, saying in OUTPUT that dist/ is as it was.
assert_ends_at_once() {
    kill -TERM "$1"
    local waited
    for waited in {1..100}; do [[ -e /proc/$1 ]] || break; sleep 0.1; done
    ((waited < 100)) || fail "the release was still running 10 s after SIGTERM"
    status=0
    wait "$1" || status=$?
    assert_equal "status $status" 'status 143'
    run cat "$2"
    assert_line 'release: stopped by SIGTERM; dist/ is as it was'
}

@test "a SIGTERM while the time-stamping server is asked ends the release at once, not when the request times out" {
    local keys=$BATS_TEST_TMPDIR/keys copy=$BATS_TEST_TMPDIR/copy
    make_certificate "$keys" signer
    never_answering_server "$keys/silent-port"
    copy_checkout "$copy"
    (cd "$copy" && COMPUTERNAME_SIGNING_CERT=$keys/signer.pem COMPUTERNAME_SIGNING_KEY=$keys/signer.key \
        COMPUTERNAME_TIMESTAMP_URL=http://127.0.0.1:$(<"$keys/silent-port") COMPUTERNAME_ALLOW_DIRTY=1 \
        exec tools/release >"$BATS_TEST_TMPDIR/output" 2>&1 3>&-) &
    local release=$! curl=
    for _ in {1..3000}; do curl=$(pgrep -x curl -P "$release") && break; sleep 0.1; done
    assert [ -n "$curl" ]
    # The request's own bound is 30 seconds; the release ends well within it, even loaded.
    assert_ends_at_once "$release" "$BATS_TEST_TMPDIR/output"
    assert [ ! -e "/proc/$curl" ]
}

# swap_held DIR SECONDS OUTPUT: DIR's release run in the background, with its second rename (of
# dist/ to dist.previous, in a release that signs nothing, once the first has put the new one
# beside it) held SECONDS once done, by strace; returns once dist/ has been moved aside. Sets
# `release` to strace, the leader of its group.
swap_held() {
    (cd "$1" && COMPUTERNAME_ALLOW_DIRTY=1 exec setsid strace -qq -o /dev/null -e trace=rename \
        -e inject=rename:delay_exit=$(($2 * 1000000)):when=2 tools/release >"$3" 2>&1 3>&-) &
    release=$!
    for _ in {1..6000}; do [[ -e $1/dist.previous && ! -e $1/dist ]] && return; sleep 0.1; done
    fail "the release did not move dist/ aside"
}

@test "between its two renames a release is never stopped half-way: killed, the next run puts dist/ back; told to end, it ends once the new release is in" {
    local copy=$BATS_TEST_TMPDIR/copy
    strace -qq -o /dev/null -e inject=getpid:delay_exit=1:when=1 true 2>/dev/null ||
        skip "strace cannot hold a system call here"
    copy_checkout "$copy"
    cp -a "$RELEASED/dist" "$copy/dist"
    swap_held "$copy" 600 "$BATS_TEST_TMPDIR/output"
    # Meanwhile, a second release in the same checkout stops at once.
    release_in "$copy"
    assert_failure
    assert_line --regexp "^release: another release is running in $copy"
    kill -KILL -- -"$release"
    wait "$release" || true
    assert [ ! -e "$copy/dist" ]
    diff -r "$RELEASED/dist" "$copy/dist.previous"
    # The next release puts it back before anything else, even one that goes no further.
    release_in "$copy" SOURCE_DATE_EPOCH=yesterday
    assert_failure
    assert_line --partial 'release: put back dist/'
    diff -r "$RELEASED/dist" "$copy/dist"
    assert [ ! -e "$copy/dist.previous" ]

    # Told to end while its first rename is held, it finishes the swap, and says so.
    echo 'stale' >"$copy/dist/stale"
    swap_held "$copy" 3 "$BATS_TEST_TMPDIR/output"
    # To the release, not to strace, which would let go of it.
    kill -TERM "$(pgrep -P "$release")"
    status=0
    wait "$release" || status=$?
    assert_equal "status $status" "status 143"
    run cat "$BATS_TEST_TMPDIR/output"
    assert_line 'release: stopped by SIGTERM, once the new release was in dist/'
    assert [ ! -e "$copy/dist/stale" ]
    (cd "$copy/dist" && sha256sum --check --quiet SHA256SUMS)
    assert [ ! -e "$copy/dist.previous" ]
    assert [ ! -e "$copy/build/release-swap" ]
}

@test "nothing of the caller's shell, nor Git's replacements, reaches what ships; a second release in the same checkout runs to the end" {
    local copy=$BATS_TEST_TMPDIR/copy marker=$BATS_TEST_TMPDIR/marker
    # The shared release's checkout, released again as it was.
    SOURCE_DIR=$RELEASED copy_checkout "$copy"
    # The program's source replaced, which git status does not show.
    local blob replacement
    blob=$(git -C "$copy" rev-parse HEAD:src/main.cpp)
    replacement=$(echo 'int main() { return 3; }' | git -C "$copy" hash-object -w --stdin)
    git -C "$copy" replace "$blob" "$replacement"
    assert_equal "$(git -C "$copy" status --porcelain src)" ''
    # A shell function that adds a file wherever cp copies, another checkout for cd, shell
    # options and start-up files: for bash, and for sh.
    printf 'touch %s\n' "$marker" >"$BATS_TEST_TMPDIR/startup.sh"
    cp() { command cp "$@" && touch "${!#}/extra.txt"; }
    export -f cp
    local i
    for i in 1 2; do
        run env --chdir="$copy" "${shared_settings[@]}" \
            CDPATH="$RELEASED" SHELLOPTS=noexec:xtrace BASH_ENV="$BATS_TEST_TMPDIR/startup.sh" \
            ENV="$BATS_TEST_TMPDIR/startup.sh" PYTHONSTARTUP="$BATS_TEST_TMPDIR/startup.sh" \
            PYTHONINSPECT=1 tools/release 3>&-
        assert_success
        assert_line "release: Git's refs/replace/$blob is ignored: the release builds the commit's own objects"
        assert_same_bytes "$RELEASED/dist" "$copy/dist"
        assert [ ! -e "$copy/dist.previous" ]
    done
    unset -f cp
    assert [ ! -e "$marker" ]
}

@test "a link in the commit that leads out of the tree, or to what the tree does not hold, stops the release before building" {
    local copy=$BATS_TEST_TMPDIR/copy
    copy_checkout "$copy"
    echo 'the builder'"'"'s own' >"$BATS_TEST_TMPDIR/outside.txt"
    ln -sf "$BATS_TEST_TMPDIR/outside.txt" "$copy/LICENSE"
    ln -sf ../../outside.txt "$copy/src/main.cpp"
    ln -s no-such-file "$copy/docs/notes.md"
    # Out through a link of its own that leads back to the top: ".." is taken after the link.
    ln -s .. "$copy/docs/up"
    ln -s ../docs/up/../outside.txt "$copy/res/notes.txt"
    git -C "$copy" add -A LICENSE src docs res
    git -C "$copy" -c user.name=test -c user.email=test@example.invalid commit -q -m links
    release_in "$copy" SOURCE_DATE_EPOCH=$LATER
    assert_failure
    assert_line 'release: the source holds links that would ship what it does not hold:'
    assert_line "  LICENSE is a link to $BATS_TEST_TMPDIR/outside.txt, which leads out of the source"
    assert_line '  docs/notes.md is a link to no-such-file, which the source does not hold'
    assert_line '  src/main.cpp is a link to ../../outside.txt, which leads out of the source'
    assert_line '  res/notes.txt is a link to ../docs/up/../outside.txt, which leads out of the source'
    refute_line --partial 'docs/up is a link'
    assert [ ! -e "$copy/build/release" ]
    # A submodule, whose files no commit of this one holds.
    mkdir -p "$copy/vendor/other"
    git -C "$copy" update-index --add --cacheinfo "160000,$(git -C "$copy" rev-parse HEAD),vendor/other"
    git -C "$copy" -c user.name=test -c user.email=test@example.invalid commit -q -m submodule
    release_in "$copy" SOURCE_DATE_EPOCH=$LATER
    assert_failure
    assert_line --regexp "^release: the commit holds submodules, whose files are not the commit's own, .*: vendor/other$"
}

@test "a tool changed under its own path, or one that no package holds, stops the release before building" {
    local copy=$BATS_TEST_TMPDIR/copy bin=$BATS_TEST_TMPDIR/bin namespace
    mount_namespace
    copy_checkout "$copy"
    mkdir -p "$bin/sbin"
    local compiler
    compiler=$(realpath "$(command -v c++)")
    # Run, it would say so: it must be refused before anything asks it even for its parts.
    printf '#!/bin/sh\ntouch %s/ran\nexit 1\n' "$bin" >"$bin/compiler"
    cp -a /usr/sbin/. "$bin/sbin/"
    printf '#!/bin/sh\nexit 1\n' >"$bin/sbin/cmake"
    chmod +x "$bin/compiler" "$bin/sbin/cmake"
    #     mounted over      from                  expected line
    local cases=(
        "$compiler"        "$bin/compiler"        "  $compiler (changed since its package $(dpkg-query --search "$compiler" | cut -d: -f1) installed it)"
        /usr/sbin          "$bin/sbin"            "  /usr/sbin/cmake (no Debian package holds /usr/sbin/cmake)"
    )
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        rm -rf "$copy/build"
        run "${namespace[@]}" bash -c 'mount --bind "$1" "$0" && cd "$2" && COMPUTERNAME_ALLOW_DIRTY=1 SOURCE_DATE_EPOCH=$LATER exec tools/release' \
            "${cases[i]}" "${cases[i + 1]}" "$copy" 3>&-
        assert_failure
        assert_line "release: the release runs Debian's own tools alone, as Debian ships them, and these are not:"
        assert_line "${cases[i + 2]}"
        assert [ ! -e "$copy/build/release" ]
    done
    assert [ ! -e "$bin/ran" ]
}

@test "a signal while packages are installed ends the package manager at once" {
    local copy=$BATS_TEST_TMPDIR/copy bin=$BATS_TEST_TMPDIR/bin namespace
    mount_namespace
    copy_checkout "$copy"
    mkdir "$bin"
    # A package manager that takes its time, and a dpkg-query that finds nothing installed.
    printf '#!/bin/sh\necho "$$" >%s/apt-get.pid\nsleep 60\n' "$bin" >"$bin/apt-get"
    cp /usr/bin/dpkg-query "$bin/dpkg-query.real"
    printf '#!/bin/sh\ncase " $* " in *" --show "*) exit 1 ;; esac\nexec %s/dpkg-query.real "$@"\n' "$bin" >"$bin/dpkg-query"
    chmod +x "$bin/apt-get" "$bin/dpkg-query"
    "${namespace[@]}" bash -c 'mount --bind "$0/apt-get" /usr/bin/apt-get && mount --bind "$0/dpkg-query" /usr/bin/dpkg-query &&
        cd "$1" && COMPUTERNAME_ALLOW_DIRTY=1 SOURCE_DATE_EPOCH=$LATER exec tools/release' "$bin" "$copy" \
        >"$BATS_TEST_TMPDIR/output" 2>&1 3>&- &
    local release=$!
    assert wait_for "$bin/apt-get.pid"
    assert_ends_at_once "$release" "$BATS_TEST_TMPDIR/output"
    assert [ ! -e "/proc/$(<"$bin/apt-get.pid")" ]
}

@test "a dist.previous that no release left is refused, and kept" {
    local copy=$BATS_TEST_TMPDIR/copy
    copy_checkout "$copy"
    mkdir "$copy/dist" "$copy/dist.previous"
    echo notes >"$copy/dist.previous/important.txt"
    release_in "$copy" SOURCE_DATE_EPOCH=yesterday
    assert_failure
    assert_line "release: $copy/dist.previous is not one that a release left: move it away or remove it"
    assert_equal "$(<"$copy/dist.previous/important.txt")" notes
    # Nor does it follow a dist/ or a folder of build/ that is a link, or a dist/ that is a file.
    rm -r "$copy/dist" "$copy/dist.previous"
    mkdir -p "$copy/build" "$BATS_TEST_TMPDIR/elsewhere"
    #     in the way                  made by
    local cases=(
        "$copy/dist"                  "ln -s $BATS_TEST_TMPDIR/elsewhere"
        "$copy/build/release-source"  "ln -s $BATS_TEST_TMPDIR/elsewhere"
        "$copy/dist"                  "touch"
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        ${cases[i + 1]} "${cases[i]}"
        release_in "$copy" SOURCE_DATE_EPOCH=yesterday
        assert_failure
        assert_line --regexp "^release: ${cases[i]} is (a link|not a folder), where the release writes a folder of its own"
        rm "${cases[i]}"
    done
}

# locked_key DIR: DIR/signer.pem and DIR/locked.key, its key under the passphrase in
# DIR/passphrase, which every case below looks for where it must not be.
locked_key() {
    make_certificate "$1" signer
    printf 'a passphrase nobody sees\n' >"$1/passphrase"
    openssl pkey -in "$1/signer.key" -aes256 -passout "file:$1/passphrase" -out "$1/locked.key"
}

# decoded FILE...: the traces, each string's bytes as they are where strace -xx wrote \xHH.
decoded() {
    cat -- "$@" | python3 -c 'import re, sys; sys.stdout.buffer.write(re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes.fromhex(m[1].decode()), sys.stdin.buffer.read()))'
}

@test "a check that fails at the verify step stops the release with dist/ as it was; no program gets the passphrase on its command line" {
    local keys=$BATS_TEST_TMPDIR/keys copy=$BATS_TEST_TMPDIR/copy commands=$BATS_TEST_TMPDIR/command-lines
    locked_key "$keys"
    copy_checkout "$copy"
    cp -a "$RELEASED/dist" "$copy/dist"
    # The package check, changed to fail whatever it finds.
    echo 'raise SystemExit("refused")' >"$copy/tools/releasing/check_release.py"
    release_in "$copy" COMPUTERNAME_ALLOW_DIRTY=1 COMPUTERNAME_SIGNING_CERT="$keys/signer.pem" \
        COMPUTERNAME_SIGNING_KEY="$keys/locked.key" COMPUTERNAME_SIGNING_PASSWORD_FILE="$keys/passphrase"
    assert_failure
    assert_output --regexp 'release: the verify step failed; the end of .*/verify\.log:'
    assert_output --partial 'refused'
    diff -r "$RELEASED/dist" "$copy/dist"
    # Every command line of the signing, as the release's own traces have it.
    decoded "$copy"/build/release-trace/* >"$commands"
    run grep -E '^execve\("[^"]*/(openssl|osslsigncode)", ' "$commands"
    assert_success
    assert_line --regexp '\["osslsigncode", "sign", .*"-readpass", '
    assert_line --regexp '\["openssl", "cms", "-sign", .*"-passin", "file:'
    run grep -c 'a passphrase nobody sees' "$commands"
    assert_output 0
    # Both from the same file, which is not the one given (that has a line end to leave out).
    local read_by_openssl read_by_osslsigncode
    read_by_openssl=$(grep -o '"-passin", "file:[^"]*"' "$commands" | sed 's/.*"file:\(.*\)"/\1/' | sort -u)
    read_by_osslsigncode=$(grep -o '"-readpass", "[^"]*"' "$commands" | sed 's/.*, "\(.*\)"/\1/' | sort -u)
    assert [ -n "$read_by_openssl" ]
    assert_equal "$read_by_osslsigncode" "$read_by_openssl"
    assert [ "$read_by_openssl" != "$keys/passphrase" ]
}

@test "a release run under a tracer is refused before building, and its checks of the key before it get the passphrase by file alone" {
    local keys=$BATS_TEST_TMPDIR/keys copy=$BATS_TEST_TMPDIR/copy commands=$BATS_TEST_TMPDIR/command-lines
    locked_key "$keys"
    copy_checkout "$copy"
    # Every command line written down, by a tracer that the release's own cannot work beside.
    release_in "$copy" COMPUTERNAME_ALLOW_DIRTY=1 COMPUTERNAME_SIGNING_CERT="$keys/signer.pem" \
        COMPUTERNAME_SIGNING_KEY="$keys/locked.key" COMPUTERNAME_SIGNING_PASSWORD_FILE="$keys/passphrase" \
        strace --seccomp-bpf -f -qq -e trace=execve -e signal=none -s 4096 -o "$commands"
    assert_failure
    assert_line --regexp "^release: the release watches what the build opens with strace, which cannot trace a program here \(the release is itself traced, by process [0-9]+, and a program has one tracer: see the tools step's log\); nothing was built\$"
    # At the tools step, before any other: nothing taken, configured or built.
    assert_equal "$(ls "$copy/build/release-logs")" tools.log
    assert_equal "$(ls -A "$copy/build/release-source")" ''
    assert [ ! -e "$copy/build/release" ]
    run grep -E '\["(openssl|osslsigncode|cmake)", ' "$commands"
    assert_line --regexp '\["openssl", "pkey", .*"-passin", "file:'
    refute_line --regexp '\["(osslsigncode|cmake)", '
    run grep -c 'a passphrase nobody sees' "$commands"
    assert_output 0
    run grep -o '"-passin", "file:[^"]*"' "$commands"
    refute_output --partial "file:$keys/passphrase\""
}

@test "a checkout that another user owns, as in a GitHub container job, is refused with Git's reason, and released after the workflow's step" {
    ((EUID == 0)) || skip "only root can give a checkout to another user"
    local copy=$BATS_TEST_TMPDIR/copy
    copy_checkout "$copy"
    chown -R 1001:1001 "$copy"
    release_in "$copy" SOURCE_DATE_EPOCH=$LATER
    assert_failure 1
    assert_line --regexp '^release: git cannot read this checkout: .*dubious ownership'
    assert [ ! -e "$copy/build" ]
    # The shared release was made from such a checkout, once the step had given it to root.
    assert_equal "$(stat -c %u:%g "$RELEASED" "$RELEASED/src/main.cpp")" "0:0
0:0"
    assert [ -s "$RELEASED/dist/SHA256SUMS" ]
}

@test "the winget and Scoop manifests meet winget's 1.10.0 schemas, name the artefacts beside them, and the project's page" {
    local dist=$RELEASED/dist
    assert_sums_name_every_file "$dist"
    run "$BATS_TEST_DIRNAME/helpers/check_manifests.py" "$dist" "$SHARED_VERSION" \
        "https://github.com/example/computername/releases/download/v$PROJECT_VERSION" Example.Computername \
        https://github.com/example/computername
    assert_output 'checked'
    # Published elsewhere: the page is the folder of every version's folder.
    local elsewhere=$BATS_TEST_TMPDIR/elsewhere url=https://downloads.example.org/computername/$PROJECT_VERSION
    cp -r "$dist" "$elsewhere"
    rm "$elsewhere"/winget.*.yaml "$elsewhere/scoop.computername.json"
    (cd "$RELEASED" && COMPUTERNAME_RELEASE_URL=$url SOURCE_DATE_EPOCH=0 \
        PYTHONPATH=tools /usr/bin/python3 -m releasing.describe "$elsewhere" build/release build/release-windows \
        build/release-record.json)
    run "$BATS_TEST_DIRNAME/helpers/check_manifests.py" "$elsewhere" "$SHARED_VERSION" "$url" \
        ComputernameDevelopers.computername https://downloads.example.org/computername
    assert_output 'checked'
    # Without the address, nothing of the kind is written: the next case's release.
}

@test "a release, as flat as GitHub publishes it, checks as the README says: every file, or those downloaded, with and without manifests" {
    local published=$RELEASED/dist plain=$BATS_TEST_TMPDIR/plain/dist dist
    # Made without the address it is downloaded from: no manifest of any kind.
    release_from "$BATS_TEST_TMPDIR/plain"
    run ls "$plain"
    refute_output --regexp 'winget|scoop'
    run find "$published" "$plain" -mindepth 1 -type d
    assert_output ''
    run env LC_ALL=C ls "$published"
    assert_line "winget.Example.Computername.installer.yaml"
    assert_line scoop.computername.json
    for dist in "$published" "$plain"; do
        # Downloaded as a whole, each file where a user's browser puts it: one folder.
        (cd "$dist" && sha256sum --check --quiet SHA256SUMS)
        run "$SOURCE_DIR/tools/check-release" "$dist"
        assert_success
        assert_output 'checked 4 packages'
        # The MSI alone: the check passes on what is there, and fails without --ignore-missing.
        local some=$BATS_TEST_TMPDIR/some-of-${dist//\//-}
        mkdir "$some"
        cp "$dist"/*.msi "$dist/SHA256SUMS" "$some"
        (cd "$some" && sha256sum --check --quiet --ignore-missing SHA256SUMS)
        (cd "$some" && ! sha256sum --check --quiet SHA256SUMS 2>/dev/null)
        run "$SOURCE_DIR/tools/check-release" "$some"
        assert_failure
        assert_line "$some: holds 0 .deb packages, not one"
    done
}
