"""Stand-in terminals for the scripted tests: terminal_sim on a port of its own choosing."""
import re
import subprocess


def start_terminal(sim, *faults):
    """Starts a stand-in with the given faults (REQUEST=MODE); returns the process and its address."""
    process = subprocess.Popen([sim, "--port", "0", *[a for f in faults for a in ("--fault", f)]],
                               stdout=subprocess.PIPE, text=True)
    line = process.stdout.readline()
    match = re.search(r"listening on (127\.0\.0\.1:\d+)", line)
    if not match:
        process.kill()
        raise SystemExit(f"the stand-in did not start: {line!r}")
    # Its request lines are not read: they go nowhere, so that a full pipe never stops it.
    subprocess.Popen(["cat"], stdin=process.stdout, stdout=subprocess.DEVNULL)
    return process, match.group(1)
