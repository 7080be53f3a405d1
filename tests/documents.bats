#!/usr/bin/env bats
# The README, CONTRIBUTING.md, the changelog and the manuals in docs/, as a reader follows them.
# Needs: SOURCE_DIR.

load helpers/run

# The blocks that are not run here, by document, section and first line, each with the reason.
not_run=(
    'README.md|Install and use on Windows|@echo off'
    'cmd on Windows: run under Wine by windows_exe and windows_host, on Windows by the hosted jobs'
    'README.md|Install and use on Windows|$name = computername'
    'PowerShell, which only Windows has: run by windows_host on the hosted Windows jobs'
    'README.md|Install and use on Windows|[Console]::OutputEncoding = [System.Text.Encoding]::UTF8'
    'PowerShell, which only Windows has: run by windows_host on the hosted Windows jobs'
    'README.md|Install and use on Linux|$ computername'
    "the output of a run, which shows another machine's name"
    'README.md|For maintainers|tools/test-all'
    'the test command, which runs this test'
    'CONTRIBUTING.md|The test command|tools/test-all'
    'the test command, which runs this test'
    'CONTRIBUTING.md|Add a test|add_bats_test(my_case my_case.bats ENVIRONMENT COMPUTERNAME_EXE=$<TARGET_FILE:computername>)'
    'CMake code for tests/CMakeLists.txt, not a command'
    'CONTRIBUTING.md|Release checklist|git switch -c release-1.1.0'
    'it commits and pushes a release branch: the network, and the project on GitHub'
    'CONTRIBUTING.md|Release checklist|git switch main'
    'it tags and pushes a release: the network, and the project on GitHub'
    'CONTRIBUTING.md|Release checklist|gh release download v1.1.0 --repo OWNER/REPO --dir computername-1.1.0'
    "a published release's files and GitHub's gh: the network, and the project on GitHub"
    'docs/building.md|The Windows executable on Windows|cmake --workflow --preset msvc'
    'Visual Studio on Windows: the hosted msvc job runs it'
    'docs/releasing.md|Make a release|tools/release'
    "a release, which the release test makes and checks (it takes minutes, and root's packages)"
    'docs/releasing.md|Verify a release|tools/rebuild computername-VERSION.buildinfo'
    "root, a release's files and Debian's mirror: it changes the installed packages"
    'docs/releasing.md|Verify a release|openssl cms -verify -binary -inform DER -in SHA256SUMS.p7s -content SHA256SUMS -CAfile CHAIN.pem -no-CApath -no-CAstore -purpose any -out /dev/null'
    "a signed release's files and its chain: the release test runs it on one"
    'docs/releasing.md|Verify a release|read -r value_at value_length token_at token_length < <(openssl asn1parse -inform DER -in SHA256SUMS.p7s |'
    "a time-stamped release's files, its chain and its server's: the release test runs it on one"
)

# What the log of a section's run must hold, where the document says what its blocks print.
expected_lines() {
    printf '%s\n' 'README.md § Build it on Debian' "$(</proc/sys/kernel/hostname)"
    printf '%s\n' 'CONTRIBUTING.md § Build one preset and run one test' \
        '100% tests passed, 0 tests failed out of 1'
    printf '%s\n' 'CONTRIBUTING.md § Run the Windows executable under Wine' $'My-Name\r'
}

documents() {
    (cd "$SOURCE_DIR" && printf '%s\n' README.md CONTRIBUTING.md CHANGELOG.md docs/*.md)
}

# Every block as "document|section|first line", its place in the section and its language.
list_blocks() {
    local documents
    mapfile -t documents < <(documents)
    (cd "$SOURCE_DIR" && "$BATS_TEST_DIRNAME/helpers/doc_examples.py" --list "${documents[@]}")
}

# listed KEY: the reason the block KEY is not run, or failure where it is to be run.
listed() {
    local i
    for ((i = 0; i < ${#not_run[@]}; i += 2)); do
        if [[ ${not_run[i]} == "$1" ]]; then
            echo "${not_run[i + 1]}"
            return 0
        fi
    done
    return 1
}

# A copy of the checkout as it stands, committed in a repository of its own, as a clean clone.
scratch_clone() {
    mkdir -p "$1"
    git -C "$SOURCE_DIR" ls-files -z -co --exclude-standard --deduplicate |
        while IFS= read -r -d '' file; do [[ ! -e $SOURCE_DIR/$file ]] || printf '%s\0' "$file"; done |
        tar -C "$SOURCE_DIR" --null -T - -cf - | tar -C "$1" -xf -
    git -C "$1" init -q
    git -C "$1" add -A
    git -C "$1" -c user.name=Reader -c user.email=reader@example.invalid commit -qm 'as cloned'
}

@test "every relative link in the README, CONTRIBUTING.md, the changelog and docs/ names a file or a heading that exists" {
    local documents
    mapfile -t documents < <(documents)
    run env -C "$SOURCE_DIR" "$BATS_TEST_DIRNAME/helpers/check_links.py" "${documents[@]}"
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

@test "every block is run here or listed with the reason it is not, and every listed block exists" {
    local blocks document section index language first errors=() keys=()
    blocks=$(list_blocks)
    while IFS=$'\t' read -r document section index language first; do
        keys+=("$document|$section|$first")
        if ! listed "$document|$section|$first" >/dev/null && [[ $language != @(sh|bash) ]]; then
            errors+=("$document, \"$section\": a ${language:-bare} block, neither run nor listed: $first")
        fi
    done <<<"$blocks"
    local i
    for ((i = 0; i < ${#not_run[@]}; i += 2)); do
        [[ -n ${not_run[i + 1]} ]] || errors+=("no reason given for ${not_run[i]}")
        printf '%s\n' "${keys[@]}" | grep -qxF -- "${not_run[i]}" ||
            errors+=("listed, but no document has it: ${not_run[i]}")
    done
    assert_equal "$(printf '%s\n' "${errors[@]}")" ''
}

@test "the blocks run as written, each section's in order in a clean clone of its own, and leave nothing that Git sees" {
    local blocks document section index language first
    blocks=$(list_blocks)
    # Each section's runnable blocks, in order, as one script that stops at the first failure.
    local -A scripts=()
    local order=()
    while IFS=$'\t' read -r document section index language first; do
        listed "$document|$section|$first" >/dev/null && continue
        local key="$document § $section"
        [[ -v scripts[$key] ]] || order+=("$key")
        scripts[$key]+=$(cd "$SOURCE_DIR" &&
            "$BATS_TEST_DIRNAME/helpers/doc_examples.py" --block "$document" "$section" "$index")$'\n'
    done <<<"$blocks"
    ((${#order[@]})) || fail 'no block to run'
    # The sections at once, each in a clone and a home of its own, with a reader's environment.
    # bats puts its own folder first on PATH, where its inner bats would stand in for the real one.
    local path
    path=$(tr ':' '\n' <<<"$PATH" | grep -v '/bats-core' | paste -sd:)
    local n folder pids=()
    for n in "${!order[@]}"; do
        folder=$BATS_TEST_TMPDIR/section-$n
        scratch_clone "$folder/clone"
        mkdir "$folder/home"
        printf 'set -euo pipefail\n%s' "${scripts[${order[n]}]}" >"$folder/script"
        (
            status=0
            env -C "$folder/clone" -i HOME="$folder/home" PATH="$path" LANG=C.UTF-8 USER="$(id -un)" \
                bash "$folder/script" </dev/null >"$folder/log" 2>&1 || status=$?
            echo "$status" >"$folder/status"
        ) &
        pids+=($!)
    done
    wait "${pids[@]}"
    local -A expected=()
    local line_key line
    while IFS= read -r line_key && IFS= read -r line; do
        expected[$line_key]=$line
    done < <(expected_lines)
    local failures=()
    for n in "${!order[@]}"; do
        folder=$BATS_TEST_TMPDIR/section-$n
        if [[ $(<"$folder/status") != 0 ]]; then
            failures+=("${order[n]}: status $(<"$folder/status"); the end of its log:"
                "$(tail -n 15 "$folder/log")")
        elif [[ -n ${expected[${order[n]}]:-} ]] && ! grep -qxF -- "${expected[${order[n]}]}" "$folder/log"; then
            failures+=("${order[n]}: its log has no line ${expected[${order[n]}]@Q}")
        elif [[ -n $(git -C "$folder/clone" status --porcelain) ]]; then
            failures+=("${order[n]}: left what Git sees:" "$(git -C "$folder/clone" status --porcelain)")
        fi
    done
    assert_equal "$(printf '%s\n' "${failures[@]}")" ''
}
