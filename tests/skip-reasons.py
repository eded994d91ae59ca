#!/usr/bin/env python3
"""Names every test that CTest's last run skipped, and why, from the run's full log.

    python3 tests/skip-reasons.py BUILD_DIR/Testing/Temporary/LastTest.log

A GoogleTest case gives its reason after "Skipped" (GTEST_SKIP() << reason); a Python
unittest case after "skipped" (verbose output); a whole test that ended with CTest's skip
code gives it as its last line of output. Prints one line per skip, nothing when none was.
"""
import re
import sys

GTEST_SKIP = re.compile(r": Skipped$")
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] (\S+)")
UNITTEST_SKIP = re.compile(r"^(\S+) \((.*?)\).*? \.\.\. skipped '(.*)'$")


def tests(lines):
    """(name, output lines, CTest skipped it) for each test of the log."""
    name, output, inside = None, [], False
    for line in lines:
        start = re.match(r"^\d+/\d+ Test: (.+)$", line)
        if start:
            name, output, inside = start.group(1), [], False
        elif name is not None and line.startswith("Output:"):
            inside = True
        elif name is not None and line == "<end of output>":
            inside = False
        elif name is not None and (line.startswith("Test Skipped") or line.startswith("Test Not Run")):
            yield name, output, True
            name = None
        elif name is not None and re.match(r"^\"" + re.escape(name) + r"\" end time:", line):
            yield name, output, False
            name = None
        elif inside and not line.startswith("-" * 58):
            output.append(line)


def reasons(output):
    """The reasons of the skipped cases in one test's output."""
    found = []
    for at, line in enumerate(output):
        if GTEST_SKIP.search(line):
            reason = []
            for following in output[at + 1:]:
                if not following.strip() or GTEST_SKIPPED.match(following):
                    break
                reason.append(following.strip())
            found.append(" ".join(reason) or "(no reason given)")
        match = UNITTEST_SKIP.match(line)
        if match:
            found.append(f"{match.group(1)}: {match.group(3)}")
    return found


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} LastTest.log", file=sys.stderr)
        return 2
    try:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
            lines = log.read().splitlines()
    except OSError as error:
        print(f"skip-reasons: {error}", file=sys.stderr)
        return 2
    for name, output, skipped in tests(lines):
        found = reasons(output)
        if skipped and not found:
            last = [line.strip() for line in output if line.strip()]
            found = [last[-1] if last else "(no reason given)"]
        for reason in found:
            print(f"skipped {name}: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
