# The release that tests/release_made.bats makes once a run, in SHARED_RELEASE (which ctest sets),
# for the tests that only read a release: what it was made with, and where its checkout is.

# Who answers for its .deb: letters outside ASCII, an apostrophe and a hyphen.
SHARED_MAINTAINER="Jöhn O'Brien-Smith <j@example.org>"
# Where the release workflow says it is downloaded from, and its winget identifier.
SHARED_WINGET_ID=Example.Computername
SHARED_URL=https://github.com/example/computername/releases/download/v$PROJECT_VERSION
# Its checkout, of one commit holding what the checkout under test holds; dist/ and build/ in it.
RELEASED=$SHARED_RELEASE/checkout

# What it was made with, as words for env.
shared_settings=(LC_ALL=C TZ=UTC "COMPUTERNAME_MAINTAINER=$SHARED_MAINTAINER"
    "COMPUTERNAME_WINGET_ID=$SHARED_WINGET_ID" "COMPUTERNAME_RELEASE_URL=$SHARED_URL")
