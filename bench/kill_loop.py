#!/usr/bin/python3
"""Kills backups at random moments and checks that the backup directory always holds one whole set.

Two stand-in terminals hold different settings. The backup directory starts with terminal A's set; a
backup from terminal B is started and killed (SIGKILL) after a random delay. Right after the kill the
directory must hold A's whole set or B's whole set, or, in the instant of the swap, be absent with both
sets whole beside it; after the next start (`velmora-cli check`) it must hold one of the two sets byte for
byte, with nothing left beside it.

    bench/kill_loop.py [--build build] [--kills 200]
"""
import argparse
import glob
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from standins import free_ports, wait_for


MARKER = ".velmora-set"


def snapshot(directory):
    """{relative path: sha256} of every file under directory but the tool's marker, or None if it does not
    exist."""
    if not directory or not os.path.isdir(directory):
        return None
    out = {}
    for root, _, files in os.walk(directory):
        for name in files:
            if name == MARKER:
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, directory)] = hashlib.sha256(f.read()).hexdigest()
    return out



def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    cli = os.path.abspath(os.path.join(args.build, "velmora-cli"))
    sim = os.path.abspath(os.path.join(args.build, "terminal_sim"))
    random.seed(args.seed)

    work = tempfile.mkdtemp(prefix="velmora-kill-")
    port_a, port_b = free_ports(2)
    # B answers every read a little late, so that kills land all along the backup.
    terminals = [
        subprocess.Popen([sim, "--port", str(port_a)], stdout=subprocess.DEVNULL),
        subprocess.Popen([sim, "--port", str(port_b), "--fault", "getUIResource=delay:8",
                          "--fault", "getUIConfig=delay:8"], stdout=subprocess.DEVNULL),
    ]
    try:
        wait_for(port_a)
        wait_for(port_b)
        run = lambda *a: subprocess.run([cli, *a], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The two whole sets: A's, and B's (B's configuration title differs from A's).
        if run("backup", f"127.0.0.1:{port_a}", "--dir", "set_a").returncode != 0:
            raise SystemExit("backup of A failed")
        # Make B differ: its configuration gets another language through a changed backup applied to it.
        b_config = os.path.join(work, "set_b_seed", "ui.json")
        os.makedirs(os.path.dirname(b_config))
        with open(os.path.join(work, "set_a", "ui.json"), "rb") as f:
            text = f.read().replace(b'"language": "ja"', b'"language": "en"')
        with open(b_config, "wb") as f:
            f.write(text)
        subprocess.run([cli, "apply", f"127.0.0.1:{port_b}", "--dir", "set_b_seed"], cwd=work, stdout=subprocess.DEVNULL)
        if run("backup", f"127.0.0.1:{port_b}", "--dir", "set_b").returncode != 0:
            raise SystemExit("backup of B failed")
        set_a, set_b = snapshot(os.path.join(work, "set_a")), snapshot(os.path.join(work, "set_b"))
        assert set_a != set_b, "the two sets must differ"

        # How long a whole backup of B takes, to spread the kills over it.
        start = time.time()
        run("backup", f"127.0.0.1:{port_b}", "--dir", "timing")
        duration = time.time() - start

        data = os.path.join(work, "data")
        counts = {"old": 0, "new": 0, "gap": 0, "finished": 0}
        failures = []
        def beside(kind):
            """The folders of this kind ("staging", "ready", "old") that a backup left beside data/."""
            return sorted(glob.glob(os.path.join(work, f"data.{kind}-*")))

        for i in range(args.kills):
            for leftover in [data, *beside("staging"), *beside("ready"), *beside("old")]:
                shutil.rmtree(leftover, ignore_errors=True)
            shutil.copytree(os.path.join(work, "set_a"), data)
            process = subprocess.Popen([cli, "backup", f"127.0.0.1:{port_b}"], cwd=work,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Half the kills anywhere in the run, half in its last third, where the new set is swapped in.
            low = 0 if i % 2 == 0 else duration * 0.66
            time.sleep(random.uniform(low, duration * 1.05))
            if process.poll() is not None:
                counts["finished"] += 1
            process.send_signal(signal.SIGKILL)
            process.wait()

            now = snapshot(data)
            if now == set_a:
                counts["old"] += 1
            elif now == set_b:
                counts["new"] += 1
            elif (now is None and len(beside("old")) == 1 and snapshot(beside("old")[0]) == set_a
                  and all(snapshot(ready) in (set_b, None) for ready in beside("ready"))):
                counts["gap"] += 1
            else:
                failures.append(f"kill {i}: data/ holds neither whole set: {sorted((now or {}).keys())}")
                continue
            check = run("check")
            after = snapshot(data)
            leftovers = [os.path.basename(n) for n in beside("staging") + beside("ready") + beside("old")]
            leftovers += [n for n in ("data.lock",) if os.path.exists(os.path.join(work, n))]
            if check.returncode != 0 or after not in (set_a, set_b) or leftovers:
                failures.append(f"kill {i}: after the next start: check={check.returncode} "
                                f"whole={after in (set_a, set_b)} leftovers={leftovers}")

        print(f"kills: {args.kills}  backup duration: {duration * 1000:.0f} ms")
        print(f"old set whole: {counts['old']}  new set whole: {counts['new']}  "
              f"in the swap (restored at the next start): {counts['gap']}  finished before the kill: {counts['finished']}")
        print(f"{args.kills - len(failures)} passed, {len(failures)} failed")
        for failure in failures:
            print(failure)
        return 1 if failures else 0
    finally:
        for terminal in terminals:
            terminal.terminate()
            terminal.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
