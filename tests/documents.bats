#!/usr/bin/env bats
# The README and the maintainers' documents in docs/, as a reader follows them.
# Needs: SOURCE_DIR.

load helpers/run

@test "every relative link in the README and in docs/ names a file or a heading that exists" {
    run "$BATS_TEST_DIRNAME/helpers/check_links.py" "$SOURCE_DIR/README.md" "$SOURCE_DIR"/docs/*.md
    assert_success
    assert_output 'checked'
}

@test "a link to a missing file or heading is found, and none in code or to another site is read" {
    mkdir "$BATS_TEST_TMPDIR/docs"
    printf '# Other\n\n## A heading, with punctuation\n' >"$BATS_TEST_TMPDIR/docs/other.md"
    local page=$BATS_TEST_TMPDIR/docs/page.md
    #     link                                     broken?
    local cases=(
        '[up](../docs)'                             no
        '[other](other.md)'                         no
        '[heading](other.md#a-heading-with-punctuation)'  no
        '[here](#this-page)'                        no
        '[site](https://example.org/nowhere.md)'    no
        '`[code](nowhere.md)`'                      no
        '[missing](nowhere.md)'                     yes
        '[missing heading](other.md#nowhere)'       yes
        '[missing here](#nowhere)'                  yes
    )
    local i
    for ((i = 0; i < ${#cases[@]}; i += 2)); do
        printf '# This page\n\n%s\n' "${cases[i]}" >"$page"
        run "$BATS_TEST_DIRNAME/helpers/check_links.py" "$page"
        if [[ ${cases[i + 1]} == yes ]]; then
            assert_failure
            assert_output "$page: $(sed -E 's/.*\]\((.*)\)/\1/' <<<"${cases[i]}")"
        else
            assert_success
            assert_output 'checked'
        fi
    done
}

@test "the README's first two sh blocks are the build-and-run command and the test command" {
    run python3 -c 'import re, sys
print(*re.findall(r"^```sh\n(.*?)^```$", open(sys.argv[1]).read(), re.M | re.S)[:2], sep="", end="")' \
        "$SOURCE_DIR/README.md"
    assert_output 'tools/build && build/release/computername
tools/test-all'
}

@test "the rebuild recipe runs in bash as it stands, and stops where the record names a version that cannot be installed" {
    run "$BATS_TEST_DIRNAME/helpers/doc_examples.py" "$SOURCE_DIR/docs/releasing.md" "Verify a release" bash
    assert_success
    local recipe=$output release=$BATS_TEST_TMPDIR/release checkout=$BATS_TEST_TMPDIR/checkout
    assert_line --regexp '^release='
    # A record whose one package is at a version that no source holds, and a release that would
    # say that it ran.
    mkdir -p "$release" "$checkout/tools"
    printf 'Format: 1.0\nInstalled-Build-Depends:\n base-files (= 0.0-not-a-version)\nEnvironment:\n SOURCE_DATE_EPOCH=1700000000\n' \
        >"$release/computername-1.0.0.buildinfo"
    printf '#!/bin/sh\ntouch ran\n' >"$checkout/tools/release"
    chmod +x "$checkout/tools/release"
    run env -C "$checkout" bash -c "$(sed "s|^release=.*|release=$release|" <<<"$recipe")"
    assert_failure
    assert [ ! -e "$checkout/ran" ]
}
