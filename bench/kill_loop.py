#!/usr/bin/python3
"""Kills backups at random moments and checks that the backup directory always holds one whole set.

Two stand-in terminals hold different settings. The backup directory starts with terminal A's set; a
backup from terminal B is started and killed (SIGKILL) after a random delay. Right after the kill the
directory must hold A's whole set or B's whole set, or, in the instant of the swap, be absent with both
sets whole beside it; after the next start (`velmora-cli check`) it must hold one of the two sets byte for
byte, with nothing left beside it.

Then the same for a fleet's backup with its history: A and B backed up into a ROOT that is a git
repository, B's settings switched between the two sets before each run, and the run killed at a random
moment. Right after the kill ROOT must be a valid repository (git fsck) whose terminal folders each hold a
whole set; the next run must end well and leave every change committed (git status clean), each folder
whole and equal to the latest version, and nothing beside the folders.

Then the same for the fleet's report: a report of that ROOT written and killed at a random moment. Right
after the kill the report folder must hold the last whole report byte for byte or a new whole one (never a
mix of the two), or, in the instant of the swap, be absent with the last one whole beside it; the next
report must end well and leave nothing beside its folder.

Then the fleet window's 今すぐバックアップ (the window itself, driven by bench_fleet_window) killed mid-night
in the same way, each time followed by the command line's night, with the same checks.

    bench/kill_loop.py [--build build] [--kills 200] [--history-kills 100] [--report-kills 60]
                       [--window-kills 40]
"""
import argparse
import glob
import hashlib
import os
import random
import re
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



def git(root, *arguments):
    return subprocess.run(["git", "-C", root, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def kill_history_runs(args, cli, work, port_a, port_b, set_a, set_b, killed=None, kills=None, label="history"):
    """Kills fleet backups with history at random moments; returns the failures. `killed` is the run that
    is killed (by default the command line's night); the next run is always the command line's."""
    root = os.path.join(work, "nightly")
    folders = {name: os.path.join(root, f"127.0.0.1_{port}") for name, port in (("A", port_a), ("B", port_b))}
    with open(os.path.join(work, "fleet.txt"), "w") as f:
        f.write(f"127.0.0.1:{port_a}\n127.0.0.1:{port_b}\n")
    fleet = [cli, "backup", "--targets", "fleet.txt", "--into", "nightly"]
    killed = killed or dict(command=fleet, env=None)
    kills = args.history_kills if kills is None else kills
    quiet = dict(cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if subprocess.run(fleet, **quiet).returncode != 0:
        raise SystemExit("the first fleet backup failed")
    ready = killed.get("ready")

    def start_killed():
        """Starts the run to be killed; a program that says when it is ready (the window, once shown) is
        waited for, so that the kills land in the night, not in its start."""
        process = subprocess.Popen(killed["command"], cwd=work, env=killed["env"], stderr=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE if ready else subprocess.DEVNULL, text=True)
        if ready:
            for line in process.stdout:
                if line.strip() == ready:
                    break
        return process

    first = start_killed()
    start = time.time()
    first.wait()
    duration = time.time() - start

    def leftovers():
        names = [n for n in os.listdir(root) if any(k in n for k in (".staging-", ".ready-", ".old-", ".lock"))]
        if os.path.exists(root + ".lock"):
            names.append("nightly.lock")
        return names

    failures = []
    counts = {"finished": 0, "interrupted kept": 0}
    for i in range(kills):
        # B's settings switch between the two sets, so that most runs have something to commit.
        source = "set_a" if i % 2 == 0 else "set_b"
        subprocess.run([cli, "apply", f"127.0.0.1:{port_b}", "--dir", source], **quiet)
        process = start_killed()
        time.sleep(random.uniform(0, duration * 1.1))
        if process.poll() is not None:
            counts["finished"] += 1
        process.send_signal(signal.SIGKILL)
        process.wait()

        fsck = git(root, "fsck", "--no-dangling")
        if fsck.returncode != 0:
            failures.append(f"{label} kill {i}: not a valid repository: {fsck.stderr.strip()}")
            continue
        for name, folder in folders.items():
            now = snapshot(folder)
            # In the instant of a swap the folder is absent, its old set whole beside it.
            in_swap = now is None and any(snapshot(old) in (set_a, set_b) for old in glob.glob(folder + ".old-*"))
            if now not in (set_a, set_b) and not in_swap:
                failures.append(f"{label} kill {i}: {name}'s folder holds no whole set: {sorted((now or {}).keys())}")
        after = subprocess.run(fleet, **quiet)
        if "backup interrupted" in after.stderr.decode("utf-8", "replace"):
            counts["interrupted kept"] += 1
        # Clean: the tree, the index and the latest version hold the same files.
        status = git(root, "status", "--porcelain", "--untracked-files=all")
        whole = all(snapshot(folder) in (set_a, set_b) for folder in folders.values())
        if (after.returncode != 0 or status.stdout.strip() or not whole or leftovers()
                or git(root, "fsck", "--no-dangling").returncode != 0):
            failures.append(f"{label} kill {i}: after the next run: exit={after.returncode} "
                            f"uncommitted={status.stdout.split()} whole={whole} leftovers={leftovers()} "
                            f"{after.stderr.decode('utf-8', 'replace').strip()}")
    versions = len(git(root, "rev-list", "HEAD").stdout.split())
    print(f"{label} kills: {kills}  run's duration: {duration * 1000:.0f} ms  versions: {versions}")
    print(f"finished before the kill: {counts['finished']}  interrupted runs kept by the next: {counts['interrupted kept']}")
    print(f"{kills - len(failures)} passed, {len(failures)} failed")
    for failure in failures:
        print(failure)
    return failures


def whole_report(folder):
    """Whether the folder holds a whole report: its marker, its index and style, and each page and picture
    that the pages name."""
    if not os.path.isfile(os.path.join(folder, ".velmora-report")):
        return False
    try:
        with open(os.path.join(folder, "index.html"), encoding="utf-8") as f:
            index = f.read()
        if not index.endswith("</html>\n") or not os.path.isfile(os.path.join(folder, "style.css")):
            return False
        for page in re.findall(r'href="(t/[^"]+)"', index):
            with open(os.path.join(folder, page), encoding="utf-8") as f:
                text = f.read()
            if not text.endswith("</html>\n"):
                return False
            for picture in re.findall(r'src="\.\./(img/[^"]+)"', text):
                if not os.path.isfile(os.path.join(folder, picture)):
                    return False
        return True
    except OSError:
        return False


def kill_report_runs(args, cli, work, port_b):
    """Kills reports at random moments; returns the failures."""
    report = os.path.join(work, "report")
    command = [cli, "report", "--into", "nightly", "--out", "report"]
    quiet = dict(cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if subprocess.run(command, **quiet).returncode != 0:
        raise SystemExit("the first report failed")
    start = time.time()
    subprocess.run(command, **quiet)
    duration = time.time() - start

    def leftovers():
        return sorted(n for n in os.listdir(work) if n.startswith("report."))

    failures = []
    counts = {"last": 0, "new": 0, "gap": 0, "finished": 0}
    for i in range(args.report_kills):
        # A new version before each report, so that the new report differs from the last.
        source = "set_a" if i % 2 == 0 else "set_b"
        subprocess.run([cli, "apply", f"127.0.0.1:{port_b}", "--dir", source], **quiet)
        subprocess.run([cli, "backup", "--targets", "fleet.txt", "--into", "nightly"], **quiet)
        before = snapshot(report)
        process = subprocess.Popen(command, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Half anywhere, half about the end, where the new report takes the last one's place.
        low = 0 if i % 2 == 0 else duration * 0.8
        time.sleep(random.uniform(low, duration * 1.6))
        if process.poll() is not None:
            counts["finished"] += 1
        process.send_signal(signal.SIGKILL)
        process.wait()
        now = snapshot(report)
        aside = glob.glob(report + ".old-*")
        if now == before:
            counts["last"] += 1
        elif now is not None and whole_report(report):
            counts["new"] += 1
        elif now is None and len(aside) == 1 and snapshot(aside[0]) == before:
            counts["gap"] += 1
        else:
            failures.append(f"report kill {i}: the report is neither the last nor a whole new one: "
                            f"{sorted((now or {}).keys())[:5]}")
            continue
        after = subprocess.run(command, **quiet)
        if after.returncode != 0 or not whole_report(report) or leftovers():
            failures.append(f"report kill {i}: after the next report: exit={after.returncode} "
                            f"whole={whole_report(report)} leftovers={leftovers()} "
                            f"{after.stderr.decode('utf-8', 'replace').strip()}")
    print(f"report kills: {args.report_kills}  report duration: {duration * 1000:.0f} ms")
    print(f"last report whole: {counts['last']}  new report whole: {counts['new']}  "
          f"in the swap (restored by the next): {counts['gap']}  finished before the kill: {counts['finished']}")
    print(f"{args.report_kills - len(failures)} passed, {len(failures)} failed")
    for failure in failures:
        print(failure)
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--history-kills", type=int, default=100)
    parser.add_argument("--report-kills", type=int, default=60)
    parser.add_argument("--window-kills", type=int, default=40)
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
        history_failures = kill_history_runs(args, cli, work, port_a, port_b, set_a, set_b)
        report_failures = kill_report_runs(args, cli, work, port_b)
        # The fleet window's 今すぐバックアップ, killed mid-night; the command line's night comes next. The
        # window reads the fleet's own list.
        with open(os.path.join(work, "nightly", "targets.txt"), "w") as f:
            f.write(f"127.0.0.1:{port_a}\n127.0.0.1:{port_b}\n")
        window = dict(command=[os.path.abspath(os.path.join(args.build, "bench_fleet_window")), "backup", "nightly"],
                      ready="shown",
                      env=dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=work,
                               XDG_CONFIG_HOME=os.path.join(work, "config")))
        window_failures = kill_history_runs(args, cli, work, port_a, port_b, set_a, set_b, killed=window,
                                            kills=args.window_kills, label="window")
        return 1 if failures or history_failures or report_failures or window_failures else 0
    finally:
        for terminal in terminals:
            terminal.terminate()
            terminal.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
