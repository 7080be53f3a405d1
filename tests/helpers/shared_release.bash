# The release that tests/release_made.bats makes once a run (the ctest fixture shared_release), in
# SHARED_RELEASE, which ctest sets for the tests that require it: what it was made with, and where
# it is. Tests only read it: one that changes a file works on a copy.
# Needs: PROJECT_VERSION, and helpers/run loaded first (version_of).

# Who answers for its .deb: letters outside ASCII, an apostrophe and a hyphen.
SHARED_MAINTAINER="Jöhn O'Brien-Smith <j@example.org>"
# Where the release workflow says it is downloaded from, and its winget identifier.
SHARED_WINGET_ID=Example.Computername
SHARED_URL=https://github.com/example/computername/releases/download/v$PROJECT_VERSION
# Its checkout: one commit holding what the checkout under test holds; dist/ and build/ in it.
RELEASED=$SHARED_RELEASE/checkout
# Its log, with the line that says the version it carries.
SHARED_LOG=$SHARED_RELEASE/release.log

# What it was made with, as words for env.
shared_settings=(LC_ALL=C TZ=UTC "COMPUTERNAME_MAINTAINER=$SHARED_MAINTAINER"
    "COMPUTERNAME_WINGET_ID=$SHARED_WINGET_ID" "COMPUTERNAME_RELEASE_URL=$SHARED_URL")

# The version it carries, once it is made: given to this user by then, where one killed before
# that leaves it another's, which git would not read.
SHARED_VERSION=
[[ ! -O $RELEASED/.git ]] || SHARED_VERSION=$(version_of "$RELEASED")

# copy_released DIR: its checkout copied to DIR (see copy_checkout) with its dist/, for a test
# that works on the release where the shared one must stay as it is.
copy_released() {
    SOURCE_DIR=$RELEASED copy_checkout "$1"
    cp -a "$RELEASED/dist" "$1/dist"
}
