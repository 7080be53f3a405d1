# Runs a program the way its callers do and checks what it leaves behind, byte for byte.

bats_load_library bats-support
bats_load_library bats-assert

# run_with_stdout TARGET COMMAND...
# Runs COMMAND with its standard output on TARGET and its standard error in a file:
#   file         a regular file
#   pipe         a pipe read to the end
#   closed       no standard output at all
#   full         /dev/full, where every write fails
#   broken-pipe  a pipe whose reader has gone, with SIGPIPE at its default
#   size-limit   a file, with the file-size limit at 0 and SIGXFSZ at its default
# Sets $status, and $stdout_file and $stderr_file to what was written.
run_with_stdout() {
    local target=$1
    shift
    stdout_file=$BATS_TEST_TMPDIR/stdout
    stderr_file=$BATS_TEST_TMPDIR/stderr
    # Where a pipeline runs the command, its status comes back through this file.
    local status_file=$BATS_TEST_TMPDIR/status
    : >"$stdout_file"
    rm -f "$status_file"
    status=0
    case $target in
    file) "$@" >"$stdout_file" 2>"$stderr_file" || status=$? ;;
    pipe) { "$@" 2>"$stderr_file" || echo $? >"$status_file"; } | cat >"$stdout_file" ;;
    closed) "$@" >&- 2>"$stderr_file" || status=$? ;;
    full) "$@" >/dev/full 2>"$stderr_file" || status=$? ;;
    broken-pipe)
        perl -e '$SIG{PIPE} = "DEFAULT"; pipe(my $r, my $w) or die; close $r;
                 open(STDOUT, ">&", $w) or die; exec { $ARGV[0] } @ARGV or die' \
            "$@" 2>"$stderr_file" || status=$?
        ;;
    size-limit)
        # Standard error goes to a pipe, where the limit does not apply.
        { "$BATS_TEST_DIRNAME/helpers/with_no_file_size.py" "$@" 2>&1 >"$stdout_file" ||
            echo $? >"$status_file"; } | cat >"$stderr_file"
        ;;
    *) fail "unknown stdout target: $target" ;;
    esac
    [[ ! -e $status_file ]] || status=$(<"$status_file")
}

# hex: the bytes of standard input, as space-separated hex pairs.
hex() {
    od -An -tx1 -v | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'
}

# assert_result EXPECTED_STDOUT EXPECTED_STATUS
# EXPECTED_STDOUT is a printf format giving the exact bytes. Standard error must stay empty.
assert_result() {
    # shellcheck disable=SC2059 # the expectation is a printf format on purpose
    assert_equal "stdout: $(hex <"$stdout_file")" "stdout: $(printf "$1" | hex)"
    assert_equal "status: $status" "status: $2"
    assert_equal "stderr: $(hex <"$stderr_file")" "stderr: "
}

# skip_without_namespace REASON: skips the case, which needs a namespace that cannot be made
# here; fails it instead where REQUIRE_NAMESPACES is set, as in the hosted jobs, whose
# containers are given what namespaces need, so that a skip there cannot pass for a test.
skip_without_namespace() {
    [[ -z ${REQUIRE_NAMESPACES:-} ]] || fail "$1, and REQUIRE_NAMESPACES is set"
    skip "$1"
}

# mount_namespace: sets `namespace` to a command that runs its arguments in a mount namespace
# of their own, as root there, or skips the test where none can be made (see
# skip_without_namespace).
mount_namespace() {
    namespace=(unshare --mount --propagation private)
    ((EUID == 0)) || namespace=(unshare --user --map-root-user --mount --propagation private)
    "${namespace[@]}" true 2>/dev/null || skip_without_namespace "no mount namespace can be made here"
}

# version_of CHECKOUT: the version that a release of CHECKOUT carries (docs/releasing.md#the-version):
# PROJECT_VERSION, or where its changelog lists unreleased changes, PROJECT_VERSION+git.N.HASH,
# N the commits in its history and HASH the first 12 digits of its commit.
version_of() {
    if sed -n '/^## \[Unreleased\]/,/^## \[[0-9]/p' "$1/CHANGELOG.md" | grep -q '^[-*] '; then
        echo "$PROJECT_VERSION+git.$(git -C "$1" rev-list --count HEAD).$(git -C "$1" rev-parse HEAD | cut -c1-12)"
    else
        echo "$PROJECT_VERSION"
    fi
}

# copy_checkout DIR: the checkout under test, SOURCE_DIR, copied to DIR with its Git data and
# uncommitted changes, but not what builds, releases and the test command leave there.
copy_checkout() {
    mkdir -p "$1"
    tar -C "$SOURCE_DIR" --exclude=./build --exclude=./dist --exclude=./tools/checkers/node_modules \
        -cf - . | tar -C "$1" -xf -
}
