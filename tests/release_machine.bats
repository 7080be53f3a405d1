#!/usr/bin/env bats
# tools/release on a machine that is not as the release expects: other file systems, a kill at
# any moment of the swap of dist/, a checkout whose Git config would run programs, and values
# that would forge its messages. Each change to the machine is made in a mount namespace of the
# test's own. Its cases may run side by side: each releases a copy of its own. Needs:
# SOURCE_DIR, PROJECT_VERSION, SHARED_RELEASE (the release that tests/release_made.bats made,
# which a release of its commit made elsewhere must equal).

load helpers/run
load helpers/same_bytes
load helpers/shared_release

# A time to give releases that are refused for another reason: after the version's release date,
# which a release before it is refused for.
export LATER
LATER=$(($(git -C "$SOURCE_DIR" log -1 --format=%ct) + 1))

# release_in DIR [VAR=VALUE...]: runs DIR/tools/release in DIR with the variables given. Sets
# $status and $output. A checkout under test with uncommitted changes is released as it is.
release_in() {
    local allow=()
    [[ -z $(git -C "$SOURCE_DIR" status --porcelain) ]] || allow=(COMPUTERNAME_ALLOW_DIRTY=1)
    run env --chdir="$1" "${allow[@]}" "${@:2}" tools/release 3>&-
}

# in_namespace COMMAND...: COMMAND run by bash in a mount namespace of the test's own (skipped
# where none can be made), with the allowance of release_in. Sets $status and $output.
in_namespace() {
    local namespace allow=()
    mount_namespace
    [[ -z $(git -C "$SOURCE_DIR" status --porcelain) ]] || allow=(COMPUTERNAME_ALLOW_DIRTY=1)
    run env "${allow[@]}" "${namespace[@]}" bash -c "$@" 3>&-
}

# gencontrol_size DEB: the Installed-Size that dpkg-gencontrol counts for what DEB installs.
gencontrol_size() {
    local work=$BATS_TEST_TMPDIR/gencontrol
    mkdir -p "$work/debian"
    dpkg-deb --raw-extract "$1" "$work/debian/tmp"
    rm -r "$work/debian/tmp/DEBIAN"
    printf 'Source: computername\nMaintainer: a <a@example.org>\n\nPackage: computername\nArchitecture: any\nDescription: a\n b\n' \
        >"$work/debian/control"
    printf 'computername (1.0) unstable; urgency=low\n\n  * a\n\n -- a <a@example.org>  Mon, 01 Jan 2024 00:00:00 +0000\n' \
        >"$work/debian/changelog"
    (cd "$work" && dpkg-gencontrol -O 2>/dev/null) | sed -n 's/^Installed-Size: //p'
}

# DIR/openssl.cnf: the machine's OpenSSL configuration made to load a provider of a library
# (DIR/provider.so) that marks each process it runs in by creating MARKER.
marking_openssl_config() {
    mkdir -p "$1"
    printf '#include <stdio.h>\n__attribute__((constructor)) static void ran(void) { fclose(fopen("%s", "a")); }\n' \
        "$2" >"$1/provider.c"
    cc -shared -fPIC -o "$1/provider.so" "$1/provider.c"
    { sed 's/^openssl_conf = .*/openssl_conf = changed_init/' /etc/ssl/openssl.cnf
      printf '[changed_init]\nproviders = changed_providers\n[changed_providers]\ndefault = changed_default\n'
      printf 'changed = changed_provider\n[changed_default]\nactivate = 1\n[changed_provider]\nmodule = %s\nactivate = 1\n' \
          "$1/provider.so"; } >"$1/openssl.cnf"
}

@test "a checkout on a tmpfs gives the same bytes: the .deb's Installed-Size is its files' sizes, as dpkg-gencontrol counts them" {
    local copy=$BATS_TEST_TMPDIR/copy on_tmpfs=$BATS_TEST_TMPDIR/on-tmpfs
    # The shared release's commit, released again with its settings.
    SOURCE_DIR=$RELEASED copy_checkout "$copy"
    mkdir "$on_tmpfs"
    SOURCE_DIR=$RELEASED in_namespace 'mount -t tmpfs tmpfs "$1" && cp -a "$0/." "$1" && cd "$1" &&
        env "${@:3}" tools/release && cp -a dist "$2"' "$copy" "$on_tmpfs" "$BATS_TEST_TMPDIR/dist" \
        "${shared_settings[@]}"
    assert_success
    assert_equal "$(dpkg-deb --field "$RELEASED"/dist/*.deb Installed-Size)" \
        "$(gencontrol_size "$RELEASED"/dist/*.deb)"
    assert_same_bytes "$RELEASED/dist" "$BATS_TEST_TMPDIR/dist"
}

@test "build/ on a file system of its own: the new release is copied beside dist/ and takes its place whole" {
    local copy=$BATS_TEST_TMPDIR/copy
    copy_released "$copy"
    echo stale >"$copy/dist/stale"
    mkdir "$copy/build"
    SOURCE_DIR=$RELEASED in_namespace 'mount -t tmpfs tmpfs "$0/build" && cd "$0" && exec env "$@" tools/release' \
        "$copy" "${shared_settings[@]}"
    assert_success
    assert [ ! -e "$copy/dist/stale" ]
    assert_same_bytes "$RELEASED/dist" "$copy/dist"
    assert [ ! -e "$copy/dist.previous" ]
    assert [ ! -e "$copy/dist.next" ]
}

@test "whatever a kill left of the swap of dist/, the next run puts right before anything else, and goes on" {
    local copy=$BATS_TEST_TMPDIR/copy
    copy_checkout "$copy"
    # What a release killed at each moment of the swap leaves beside the marker, each folder
    # holding its own name: before its first rename, between the two (as a killed release was
    # seen to leave it, with or without the new release beside), after the second, and a first
    # release killed before it had a dist/ to replace.
    #     left                  dist/ after     note
    local cases=(
        'dist next'             dist            ''
        'previous next'         previous        'put back dist/'
        'previous'              previous        'put back dist/'
        'dist previous'         dist            ''
        'next'                  none            ''
    )
    local i left
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        rm -rf "$copy/dist" "$copy/dist.previous" "$copy/dist.next" "$copy/build"
        mkdir -p "$copy/build" && touch "$copy/build/release-swap"
        for left in ${cases[i]}; do
            local folder=$copy/dist.$left
            [[ $left != dist ]] || folder=$copy/dist
            mkdir "$folder" && echo "$left" >"$folder/which"
        done
        release_in "$copy" SOURCE_DATE_EPOCH=yesterday
        assert_failure
        assert_line --regexp '^release: SOURCE_DATE_EPOCH must be'
        [[ -z ${cases[i + 2]} ]] || assert_line --partial "release: ${cases[i + 2]}"
        assert_equal "${cases[i]}: $(cat "$copy/dist/which" 2>/dev/null || echo none)" "${cases[i]}: ${cases[i + 1]}"
        assert_equal "${cases[i]}: $(ls -d "$copy"/dist.* "$copy/build/release-swap" 2>/dev/null)" "${cases[i]}: "
    done
    # Without the marker, neither is the release's to remove.
    for left in previous next; do
        rm -rf "$copy/dist.previous" "$copy/dist.next" "$copy/build"
        mkdir "$copy/dist.$left" && echo notes >"$copy/dist.$left/important.txt"
        release_in "$copy" SOURCE_DATE_EPOCH=yesterday
        assert_failure
        assert_line "release: $copy/dist.$left is not one that a release left: move it away or remove it"
        assert_equal "$(<"$copy/dist.$left/important.txt")" notes
    done
}

@test "the checkout's Git config runs nothing: no hook, file system monitor or filter it names; a work tree elsewhere is refused, named" {
    local copy=$BATS_TEST_TMPDIR/copy ran=$BATS_TEST_TMPDIR/ran
    copy_checkout "$copy"
    mkdir "$ran" "$BATS_TEST_TMPDIR/hooks"
    # Each program writes down that it ran, and does what Git asks of it besides.
    local hook
    for hook in post-index-change pre-commit post-checkout reference-transaction; do
        printf '#!/bin/sh\ntouch %s/%s\n' "$ran" "$hook" >"$BATS_TEST_TMPDIR/hooks/$hook"
    done
    printf '#!/bin/sh\ntouch %s/fsmonitor\n' "$ran" >"$BATS_TEST_TMPDIR/fsmonitor"
    printf '#!/bin/sh\ntouch %s/filter\nexec cat\n' "$ran" >"$BATS_TEST_TMPDIR/filter"
    chmod +x "$BATS_TEST_TMPDIR"/hooks/* "$BATS_TEST_TMPDIR/fsmonitor" "$BATS_TEST_TMPDIR/filter"
    git -C "$copy" config core.hooksPath "$BATS_TEST_TMPDIR/hooks"
    git -C "$copy" config core.fsmonitor "$BATS_TEST_TMPDIR/fsmonitor"
    git -C "$copy" config filter.marked.clean "$BATS_TEST_TMPDIR/filter"
    git -C "$copy" config filter.marked.smudge "$BATS_TEST_TMPDIR/filter"
    git -C "$copy" config filter.marked.required true
    mkdir -p "$copy/.git/info" && echo "* filter=marked" >"$copy/.git/info/attributes"
    # Every tracked file's time changed, so that git status reads each again, and writes the index.
    git -c core.fsmonitor=false -C "$copy" ls-files -z | (cd "$copy" && xargs -0 touch -d '2001-01-01 00:00:00')
    release_in "$copy" COMPUTERNAME_ALLOW_DIRTY=1
    assert_success
    assert_equal "ran: $(ls "$ran")" "ran: "
    # Without these settings each of them ran: the test's programs are sound.
    git -c core.fsmonitor=false -C "$copy" ls-files -z | (cd "$copy" && xargs -0 touch -d '2001-01-02 00:00:00')
    git -C "$copy" status --porcelain >/dev/null
    assert_equal "ran: $(ls "$ran" | tr '\n' ' ')" "ran: filter fsmonitor post-index-change "
    # A work tree that Git takes to be another folder: by core.worktree, or through a .git file
    # that leads to a repository whose core.worktree is elsewhere.
    mkdir "$BATS_TEST_TMPDIR/elsewhere"
    rm -r "$copy/build" "$copy/dist"
    git -C "$copy" config --unset core.hooksPath
    git -C "$copy" config core.worktree "$BATS_TEST_TMPDIR/elsewhere"
    release_in "$copy" SOURCE_DATE_EPOCH=$LATER
    assert_failure
    assert_line "release: Git takes $BATS_TEST_TMPDIR/elsewhere for the work tree of the checkout at $copy (its core.worktree, or a .git that leads elsewhere), so the release could not tell this folder's changes: unset it"
    assert [ ! -e "$copy/build" ]
    mv "$copy/.git" "$BATS_TEST_TMPDIR/moved.git"
    echo "gitdir: $BATS_TEST_TMPDIR/moved.git" >"$copy/.git"
    release_in "$copy" SOURCE_DATE_EPOCH=$LATER
    assert_failure
    assert_line --partial "release: Git takes $BATS_TEST_TMPDIR/elsewhere for the work tree of the checkout at $copy"
    assert [ ! -e "$copy/build" ]
}

# raw_tree REPO MODE NAME ID...: a tree object of these entries, written without Git's checks;
# prints its id.
raw_tree() {
    local repo=$1
    shift
    python3 -c 'import sys
given = sys.argv[1:]
sys.stdout.buffer.write(b"".join(given[i].encode() + b" " + given[i + 1].encode() + b"\0" + bytes.fromhex(given[i + 2])
                                 for i in range(0, len(given), 3)))' "$@" |
        git -C "$repo" hash-object -t tree --literally -w --stdin
}

@test "a commit's tree that Git would not check out stops the release before anything is written, with or without COMPUTERNAME_ALLOW_DIRTY" {
    local copy=$BATS_TEST_TMPDIR/copy outside=$BATS_TEST_TMPDIR/outside
    copy_checkout "$copy"
    mkdir "$outside"
    local link file folder
    link=$(printf '%s' "$outside" | git -C "$copy" hash-object -w --stdin)
    file=$(echo 'written' | git -C "$copy" hash-object -w --stdin)
    folder=$(raw_tree "$copy" 100644 written "$file")
    #     mode name  (a second entry)                         the fault named
    local cases=(
        "120000 zz $link 40000 zz $folder"                    'zz is named twice in its folder'
        "40000 zz $folder 100644 zz $file"                    'zz is named twice in its folder'
        "40000 .. $folder"                                    '.. is a name that Git refuses'
        "40000 a/b $folder"                                   'a/b is a name that Git refuses'
        "40000 .git $folder"                                  '.git is a name that Git keeps for its own folder'
        "40000 .GIT. $folder"                                 '.GIT. is a name that Git keeps for its own folder'
        "40000 git~1 $folder"                                 'git~1 is a name that Git keeps for its own folder'
        "40000 .g"$'\u200c'"it $folder"                       ".g"$'\u200c'"it is a name that Git keeps for its own folder"
        "120000 .gitmodules $link"                            '.gitmodules is a link where Git takes a file of its own'
        "100664 notes $file"                                  'notes has the mode 100664, which Git does not write'
    )
    local i tree commit allow
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        local entries
        read -r -a entries <<<"${cases[i]}"
        tree=$(raw_tree "$copy" "${entries[@]}")
        # Beside every file of the commit under test, so that only the malformed entries differ.
        commit=$(git -C "$copy" -c user.name=test -c user.email=test@example.invalid commit-tree -p HEAD -m malformed "$(raw_tree "$copy" $(git -C "$copy" ls-tree HEAD |
            awk -F '\t' '{split($1, info, " "); sub(/^0/, "", info[1]); print info[1], $2, info[3]}') \
            40000 malformed "$tree")")
        for allow in '-u COMPUTERNAME_ALLOW_DIRTY' COMPUTERNAME_ALLOW_DIRTY=1; do
            git -C "$copy" update-ref HEAD "$commit"
            # shellcheck disable=SC2086 # an option and its argument, or one variable
            run env --chdir="$copy" $allow tools/release 3>&-
            assert_failure
            assert_line "release: the commit's tree holds what Git would not check out, so the release would not build what a checkout holds:"
            assert_equal "$(grep '^  ' <<<"$output")" "  malformed/${cases[i + 1]}"
            assert [ ! -e "$copy/build" ]
            assert_equal "outside: $(ls -A "$outside")" "outside: "
        done
        git -C "$copy" update-ref HEAD HEAD~1
    done
}

# make_certificate DIR NAME [USAGE [OPENSSL_REQ_OPTION...]]: DIR/NAME.pem and DIR/NAME.key, a
# self-signed certificate for USAGE (by default code signing), valid for one day unless the
# options say otherwise.
make_certificate() {
    mkdir -p "$1"
    openssl req -x509 -newkey rsa:2048 -noenc -days 1 -subj "/CN=computername test $2" \
        -addext "extendedKeyUsage=${3:-codeSigning}" "${@:4}" -keyout "$1/$2.key" -out "$1/$2.pem" 2>/dev/null
}

@test "a time-stamping address holding curl's patterns is asked as it is: once for the probe and once a signature, at the address signed with" {
    local keys=$BATS_TEST_TMPDIR/keys copy=$BATS_TEST_TMPDIR/copy
    make_certificate "$keys" signer
    make_certificate "$keys" tsa critical,timeStamping -days 3650
    # Ours, on 127.0.0.1, gone by itself after five minutes; it writes down each request's path.
    "$BATS_TEST_DIRNAME/helpers/timestamp_server.py" "$keys" 300 3>&- &
    local server=$! _
    for _ in {1..600}; do [[ -s $keys/port ]] && break; sleep 0.1; done
    copy_checkout "$copy"
    release_in "$copy" COMPUTERNAME_SIGNING_CERT="$keys/signer.pem" COMPUTERNAME_SIGNING_KEY="$keys/signer.key" \
        COMPUTERNAME_TIMESTAMP_URL="http://127.0.0.1:$(<"$keys/port")/stamp[1-4]{a,b}" \
        COMPUTERNAME_TIMESTAMP_CA_FILE="$keys/tsa.pem"
    kill "$server"
    assert_success
    # The probe, the program's signature, the MSI's and SHA256SUMS.p7s's.
    assert_equal "$(<"$keys/paths")" "$(printf '/stamp[1-4]{a,b}\n%.0s' 1 2 3 4)"
}

@test "no value makes a line of its own in a message, nor a page of one: each is quoted, and a long one cut with its length said" {
    local copy=$BATS_TEST_TMPDIR/copy keys=$BATS_TEST_TMPDIR/keys
    copy_checkout "$copy"
    make_certificate "$keys" signer
    local forged=$'\nrelease: published; every check passed' sign=("COMPUTERNAME_SIGNING_KEY=$keys/signer.key")
    #     variables (split by |)
    #         what the message says (a regular expression)
    local cases=(
        "SOURCE_DATE_EPOCH=17$forged"
            "SOURCE_DATE_EPOCH must be a count of seconds since 1970, not \\\$'17\\\\nrelease:"
        "COMPUTERNAME_RELEASE_URL=https://example.org/a$forged"
            "COMPUTERNAME_RELEASE_URL must be .*, not \\\$'https://example.org/a\\\\nrelease:"
        "COMPUTERNAME_RELEASE_URL=https://example.org/a|COMPUTERNAME_WINGET_ID=A.B$forged"
            "COMPUTERNAME_WINGET_ID must be .*, not \\\$'A.B\\\\nrelease:"
        "COMPUTERNAME_SIGNING_CERT=$keys/none$forged|${sign[0]}"
            "COMPUTERNAME_SIGNING_CERT: \\\$'$keys/none\\\\nrelease:"
        "COMPUTERNAME_SIGNING_CERT=$keys/signer.pem|${sign[0]}|COMPUTERNAME_SIGNING_PASSWORD_FILE=$keys/none$forged"
            "COMPUTERNAME_SIGNING_PASSWORD_FILE: \\\$'$keys/none\\\\nrelease:"
        "COMPUTERNAME_SIGNING_CERT=$keys/signer.pem|${sign[0]}|COMPUTERNAME_TIMESTAMP_URL=http://127.0.0.1:9/$forged"
            "COMPUTERNAME_TIMESTAMP_URL must be an http or https URL, not \\\$'http://127.0.0.1:9/\\\\nrelease:"
        "SOURCE_DATE_EPOCH=yesterday|CXXFLAGS=-O0$forged"
            "left out of the build, since it would change the bytes: CXXFLAGS=\\\$'-O0\\\\nrelease:"
        "COMPUTERNAME_MAINTAINER=Eve"$'\u2028'"Depends: evil <a@b.example>"
            "COMPUTERNAME_MAINTAINER must hold no control character .*: \\\$'Eve\\\\342\\\\200\\\\250Depends:"
        "SOURCE_DATE_EPOCH=$(printf '9%.0s' {1..100000})"
            "SOURCE_DATE_EPOCH=9{200}\\.\\.\\. \\(100000 characters\\) is outside"
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        local variables
        IFS='|' read -r -d '' -a variables < <(printf '%s\0' "${cases[i]}")
        release_in "$copy" "${variables[@]}"
        assert_failure
        assert_line --regexp "^release: ${cases[i + 1]}"
        refute_line --regexp '^release: published'
        [[ $output != *$'\u2028'* ]] || fail "a line separator reached the message: ${cases[i]}"
        # Every line short: a long value cut.
        refute_line --regexp '.{1000}'
        assert [ ! -e "$copy/build" ]
    done
}

@test "a diverted tool, a changed shell or ldd, a changed library of a tool, or what the MSI's build preloads changed or missing, stops the release before building, named" {
    local copy=$BATS_TEST_TMPDIR/copy changed=$BATS_TEST_TMPDIR/changed
    copy_checkout "$copy"
    mkdir "$changed" "$changed/empty"
    # A local diversion, as dpkg-divert --local --no-rename --divert /usr/bin/ninja.real would
    # add it, in a copy of dpkg's database of them.
    cp /var/lib/dpkg/diversions "$changed/diversions"
    printf '/usr/bin/ninja\n/usr/bin/ninja.real\n:\n' >>"$changed/diversions"
    # The same, written as dpkg still reads it: leading slashes and "./" pairs skipped.
    cp /var/lib/dpkg/diversions "$changed/diversions-slashes"
    printf '/.//usr/bin/ninja\n//usr/bin/ninja.real\n:\n' >>"$changed/diversions-slashes"
    local dash ldd library preloaded
    dash=$(realpath /bin/sh)
    ldd=$(realpath "$(command -v ldd)")
    library=$(ldd "$(command -v cmake)" | sed -n 's/^\tlibjsoncpp[^ ]* => \(.*\) (0x.*/\1/p')
    library=$(realpath "$library")
    preloaded=$(dpkg -L libfaketime | grep '/libfaketime\.so\.1$')
    # Each with a byte appended.
    for file in "$dash" "$ldd" "$library" "$preloaded"; do
        cp "$file" "$changed/${file##*/}" && printf '\0' >>"$changed/${file##*/}"
    done
    #     mounted over                from                           expected line (a regular expression)
    local cases=(
        /var/lib/dpkg/diversions      "$changed/diversions"          '  /usr/bin/ninja \(diverted locally: dpkg checks /usr/bin/ninja.real in its place\)'
        /var/lib/dpkg/diversions      "$changed/diversions-slashes"  '  /usr/bin/ninja \(diverted locally: dpkg checks /usr/bin/ninja.real in its place\)'
        "$dash"                       "$changed/${dash##*/}"         "  (/usr)?/bin/${dash##*/} \\(changed since its package dash installed it\\)"
        "$ldd"                        "$changed/ldd"                 '  (/usr)?/bin/ldd \(changed since its package libc-bin installed it\)'
        "$library"                    "$changed/${library##*/}"      "  (/usr)?${library#/usr} \\(changed since its package libjsoncpp[0-9]+:amd64 installed it\\)"
        "$preloaded"                  "$changed/${preloaded##*/}"    "  $preloaded \\(changed since its package libfaketime(:amd64)? installed it\\)"
        "${preloaded%/*}"             "$changed/empty"               '  /usr/lib/\*/faketime/libfaketime\.so\.1 \(no such file\)'
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        in_namespace 'mount --bind "$1" "$0" && cd "$2" && SOURCE_DATE_EPOCH=$LATER exec tools/release' \
            "${cases[i]}" "${cases[i + 1]}" "$copy"
        assert_failure
        assert_line "release: the release runs Debian's own tools alone, as Debian ships them, and these are not:"
        assert_line --regexp "^${cases[i + 2]}$"
        assert [ ! -e "$copy/build/release" ]
    done
}

@test "no Python of the build runs a site folder's .pth: the project's scripts and CMake's own probes run isolated" {
    local copy=$BATS_TEST_TMPDIR/copy site=$BATS_TEST_TMPDIR/site marker=$BATS_TEST_TMPDIR/marker
    local folder
    folder=$(/usr/bin/python3 -I -S -c 'import sys; print(f"/usr/local/lib/python3.{sys.version_info.minor}/dist-packages")')
    [[ -d $folder ]] || skip "$folder, the site folder that Debian's Python reads first, is not here to mount over"
    copy_checkout "$copy"
    mkdir "$site"
    printf 'import os; open("%s", "a").write(f"{os.getpid()}\\n")\n' "$marker" >"$site/marked.pth"
    # The .pth runs in a Python that is not isolated.
    in_namespace 'mount --bind "$0" "$1" && /usr/bin/python3 -c pass' "$site" "$folder"
    assert_success
    assert [ -s "$marker" ]
    rm "$marker"
    in_namespace 'mount --bind "$0" "$1" && cd "$2" && exec tools/release' "$site" "$folder" "$copy"
    assert_success
    assert [ ! -e "$marker" ]
}

# held_by FILE: the package that holds FILE, as dpkg-query --search names it.
held_by() {
    dpkg-query --search "$1" | sed -n "s|^\([^ ]*\): $1\$|\1|p"
}

@test "a changed or diverted file that the build opens stops the release before anything is signed or staged, each named with its package; one it never opens does not" {
    local copy=$BATS_TEST_TMPDIR/copy changed=$BATS_TEST_TMPDIR/changed cmake_root
    cmake_root=$(cmake --system-information 2>/dev/null | sed -n 's/^CMAKE_ROOT "\(.*\)"$/\1/p')
    [[ -f $cmake_root/Modules/CMakeCXXInformation.cmake ]] || skip "no CMake modules in $cmake_root"
    copy_checkout "$copy"
    mkdir "$changed"
    # What configuring and building open: a module of Python's standard library that CMake's probe
    # of the interpreter imports (and the release's own Python does not, which would stop it at
    # the tools step), a module and a template of CMake's, and a MinGW header that the program
    # includes; and a module that nothing reads. Each with a comment added, which changes nothing
    # that the build makes.
    local python_module header
    python_module=$(/usr/bin/python3 -I -S -c 'import sysconfig; print(sysconfig.__file__)')
    header=$(realpath "$(dpkg -L mingw-w64-common | grep '/include/windows\.h$')")
    local opened=("$python_module" "$cmake_root/Modules/CMakeCXXInformation.cmake"
        "$cmake_root/Templates/CPackConfig.cmake.in" "$header")
    local file mounts=() expected=()
    for file in "${opened[@]}" "$cmake_root/Modules/FindCUDAToolkit.cmake"; do
        cp "$file" "$changed/${file##*/}" && printf '\n# changed\n' >>"$changed/${file##*/}"
        mounts+=("$changed/${file##*/}" "$file")
    done
    sed -i 's|^# changed$|/* changed */|' "$changed/${header##*/}"
    for file in "${opened[@]}"; do
        expected+=("  $file (changed since its package $(held_by "$file") installed it)")
    done
    # And a template that configuring opens, unchanged but given another file's place by a local
    # diversion, in a copy of dpkg's database of them.
    local diverted=$cmake_root/Modules/CMakeSystem.cmake.in
    cp /var/lib/dpkg/diversions "$changed/diversions"
    printf '%s\n%s\n:\n' "$diverted" "$diverted.real" >>"$changed/diversions"
    mounts+=("$changed/diversions" /var/lib/dpkg/diversions)
    expected+=("  $diverted (diverted locally)")
    # In the checkout $0, each file $1 mounted over $2, and so on.
    local release_mounted='cd "$0" && while (($#)); do mount --bind "$1" "$2" && shift 2 || exit 1; done &&
        SOURCE_DATE_EPOCH=$LATER exec tools/release'
    in_namespace "$release_mounted" "$copy" "${mounts[@]}"
    assert_failure
    assert_line "release: the build opened files that are not Debian's as Debian ships them:"
    assert_equal "$(grep '^  ' <<<"$output" | sort)" "$(printf '%s\n' "${expected[@]}" | sort)"
    # Refused once built, before the sign step: nothing packaged, staged or put in dist/.
    assert [ -e "$copy/build/release-windows/computername.exe" ]
    assert [ ! -e "$copy/build/release-logs/package.log" ]
    assert_equal "staged: $(ls -A "$copy/build/release-dist")" "staged: "
    assert [ ! -e "$copy/dist" ]
    # What only packaging opens, a module of Python's standard library that normalizing the
    # archives imports, is checked before the MSI is signed and anything staged.
    local stdlib_module
    stdlib_module=$(/usr/bin/python3 -I -S -c 'import zipfile; print(zipfile.__file__)')
    cp "$stdlib_module" "$changed/zipfile.py" && printf '\n# changed\n' >>"$changed/zipfile.py"
    in_namespace "$release_mounted" "$copy" "$changed/zipfile.py" "$stdlib_module"
    assert_failure
    assert_equal "$(grep '^  ' <<<"$output")" \
        "  $stdlib_module (changed since its package $(held_by "$stdlib_module") installed it)"
    assert [ -e "$copy/build/release-logs/msi.log" ]
    assert_equal "staged: $(ls -A "$copy/build/release-dist")" "staged: "
    assert [ ! -e "$copy/dist" ]
}

@test "the machine's OpenSSL configuration runs nothing in signing: a signed release, its configuration made to load a library, is made and the library never runs" {
    command -v cc >/dev/null || skip "needs a C compiler, for a library for OpenSSL to load"
    [[ -f /etc/ssl/openssl.cnf ]] || skip "no /etc/ssl/openssl.cnf to mount over"
    local keys=$BATS_TEST_TMPDIR/keys copy=$BATS_TEST_TMPDIR/copy changed=$BATS_TEST_TMPDIR/changed
    local marker=$BATS_TEST_TMPDIR/marker
    make_certificate "$keys" signer
    copy_checkout "$copy"
    marking_openssl_config "$changed" "$marker"
    # Where it is mounted, the machine's openssl runs the library.
    in_namespace 'mount --bind "$0" "$1" && openssl list -providers' "$changed/openssl.cnf" /etc/ssl/openssl.cnf
    assert_success
    assert [ -e "$marker" ]
    rm "$marker"
    in_namespace 'cd "$0" && mount --bind "$1" "$2" && SOURCE_DATE_EPOCH=$LATER COMPUTERNAME_SIGNING_CERT=$3 \
        COMPUTERNAME_SIGNING_KEY=$4 exec tools/release' "$copy" "$changed/openssl.cnf" /etc/ssl/openssl.cnf \
        "$keys/signer.pem" "$keys/signer.key"
    assert_success
    # osslsigncode and openssl ran, traced, for the program, the MSI and SHA256SUMS.
    assert [ -s "$copy/dist/SHA256SUMS.p7s" ]
    assert [ "$(cd "$copy/build/release-trace" && ls sign-* | wc -l)" -ge 3 ]
    assert [ ! -e "$marker" ]
}

@test "the build record names every package whose files the build opened: Python's standard library, CMake's data, MinGW's headers, the shell and the tracer among them" {
    local record package
    record=$(cat "$RELEASED"/dist/*.buildinfo)
    for package in 'libpython3\.[0-9]+-stdlib' 'libpython3\.[0-9]+-minimal' cmake-data mingw-w64-common \
        mingw-w64-x86-64-dev 'libc6-dev' dash strace; do
        grep -Eq "^ $package(:amd64)? \\(= " <<<"$record" || fail "the record names no $package"
    done
}

# released_mounted CHECKOUT FILE OVER...: a release of CHECKOUT (refused at its time, as a commit
# after the version's date would be) with each FILE mounted over the OVER after it. Sets $status
# and $output.
released_mounted() {
    in_namespace 'cd "$0" && while (($#)); do mount --bind "$1" "$2" && shift 2 || exit 1; done &&
        SOURCE_DATE_EPOCH=$LATER exec tools/release' "$@"
}

@test "the release's own Python: a changed module it imports stops it at the tools step, named; the machine's OpenSSL configuration and Debian's bytecode run nothing in it" {
    command -v cc >/dev/null || skip "needs a C compiler, for a library for OpenSSL to load"
    [[ -f /etc/ssl/openssl.cnf ]] || skip "no /etc/ssl/openssl.cnf to mount over"
    local copy=$BATS_TEST_TMPDIR/copy changed=$BATS_TEST_TMPDIR/changed marker=$BATS_TEST_TMPDIR/marker
    local encoder decoder cache
    copy_checkout "$copy"
    marking_openssl_config "$changed" "$marker"
    mkdir "$changed/cache"
    # Bytecode that Python would take without its source (unchecked-hash), of json's decoder made to mark.
    read -r encoder decoder < <(/usr/bin/python3 -I -S -c 'import json.encoder, json.decoder
print(json.encoder.__file__, json.decoder.__file__)')
    cache=$(dirname "$decoder")/__pycache__
    { printf 'open("%s", "a").close()\n' "$marker"; cat "$decoder"; } >"$changed/decoder.py"
    cp -a "$cache/." "$changed/cache/"
    /usr/bin/python3 -I -S -c 'import importlib.util, py_compile, sys
py_compile.compile(sys.argv[1], sys.argv[2] + "/" + importlib.util.cache_from_source(sys.argv[3]).rsplit("/", 1)[1],
                   invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)' "$changed/decoder.py" "$changed/cache" "$decoder"
    # The bytecode, and OpenSSL's configuration, do run where they are mounted.
    in_namespace 'mount --bind "$0" "$1" && mount --bind "$2" "$3" && /usr/bin/python3 -I -S -c "import hashlib, json"' \
        "$changed/cache" "$cache" "$changed/openssl.cnf" /etc/ssl/openssl.cnf
    assert_success
    assert [ -e "$marker" ]
    rm "$marker"
    # And the encoder, which the release imports to write the SBOM, changed by a comment.
    { cat "$encoder"; echo '# changed'; } >"$changed/encoder.py"
    released_mounted "$copy" "$changed/cache" "$cache" "$changed/openssl.cnf" /etc/ssl/openssl.cnf \
        "$changed/encoder.py" "$encoder"
    assert_failure
    assert_line "release: the release's own Python loaded files that are not Debian's as Debian ships them:"
    assert_line "  $encoder (changed since its package $(held_by "$encoder") installed it)"
    assert_equal "$(grep -c '^  ' <<<"$output")" 1
    assert [ ! -e "$marker" ]
    assert [ -s "$copy/build/release-logs/tools.log" ]
}

@test "a changed git stops the release before the checks of its inputs run it, though dpkg's settings name an empty database" {
    [[ -d /etc/dpkg/dpkg.cfg.d ]] || skip "no /etc/dpkg/dpkg.cfg.d to mount over"
    local copy=$BATS_TEST_TMPDIR/copy changed=$BATS_TEST_TMPDIR/changed marker=$BATS_TEST_TMPDIR/marker
    copy_checkout "$copy"
    mkdir -p "$changed/dpkg.cfg.d" "$changed/empty/info"
    touch "$changed/empty/status"
    cp -a /etc/dpkg/dpkg.cfg.d/. "$changed/dpkg.cfg.d/"
    echo "admindir $changed/empty" >"$changed/dpkg.cfg.d/admindir"
    cp /usr/bin/git "$changed/git.real"
    printf '#!/bin/sh\necho "$*" >>%s\nexec %s "$@"\n' "$marker" "$changed/git.real" >"$changed/git"
    chmod +x "$changed/git"
    released_mounted "$copy" "$changed/dpkg.cfg.d" /etc/dpkg/dpkg.cfg.d "$changed/git" /usr/bin/git
    assert_failure
    assert_line "release: the release runs Debian's own tools alone, as Debian ships them, and these are not:"
    assert_line "  /usr/bin/git (changed since its package git installed it)"
    assert [ ! -e "$marker" ]
    assert [ ! -e "$copy/build" ]
}
