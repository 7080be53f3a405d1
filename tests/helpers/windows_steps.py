"""Runs the steps of a Windows-host test script, for ctest and the hosted Windows jobs alike.

Under Wine (RUNNER set) a step that only Windows shows is skipped with its reason. STEPS picks
what runs: "windows-only", just those steps; "others", all but them; by default every step. So
under Wine ctest runs the two apart, and each shows as what it is: passed, or skipped.

Exit status: 0 when every step run passed, 1 when one failed, 77 (ctest's "skipped") when none
failed and one was skipped.
"""
import os
import sys
import unittest

UNDER_WINE = bool(os.environ.get("RUNNER"))


def windows_only(reason):
    """Marks a step that only Windows shows, with the reason Wine cannot."""

    def mark(step):
        step = unittest.skipIf(UNDER_WINE, reason)(step)
        step.windows_only = True
        return step

    return mark


def main(*cases):
    steps = os.environ.get("STEPS", "all")
    loader, suite, skipped = unittest.TestLoader(), unittest.TestSuite(), []
    for case in cases:
        for name in loader.getTestCaseNames(case):
            step = getattr(case, name)
            only = getattr(step, "windows_only", False)
            if steps == "all" or only == (steps == "windows-only"):
                suite.addTest(case(name))
                if only and UNDER_WINE:
                    skipped.append(f"{name} ... skipped {step.__unittest_skip_why__!r}")
    if skipped and len(skipped) == suite.countTestCases():
        # Every step picked is skipped: nor is the set-up that they share made (a Wine prefix).
        print(*skipped, sep="\n", file=sys.stderr)
        sys.exit(77)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(1 if not result.wasSuccessful() else 77 if result.skipped else 0)
