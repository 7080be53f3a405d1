#!/usr/bin/env bats
# The manual page computername(1), as it is installed.
# Needs: MANUAL_PAGE, PROJECT_VERSION, RELEASE_DATE.

load helpers/run

@test "it renders without warnings" {
    run mandoc -Tlint -W warning "$MANUAL_PAGE"
    assert_success
    assert_output ''
    run groff -ww -z -man "$MANUAL_PAGE"
    assert_success
    assert_output ''
}

@test "it has the sections a reader looks for, and the project version and its release date" {
    run grep -E '^\.(TH|SH) ' "$MANUAL_PAGE"
    assert_line --regexp "^\.TH COMPUTERNAME 1 $RELEASE_DATE \"computername $PROJECT_VERSION\" "
    local section
    for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' NOTES; do
        assert_line ".SH $section"
    done
}
