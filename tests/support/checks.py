"""The scripted tests' checks: each one printed as it comes out, and a verdict at the end."""

failures = []


def check(condition, message):
    """Records a check; a failed one is printed at once, with what was seen."""
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    else:
        print("ok:", message)


def verdict(success):
    """The exit status: 1 when any check failed, else 0 after the success line."""
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    print(success)
    return 0
