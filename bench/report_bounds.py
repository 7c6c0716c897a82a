#!/usr/bin/python3
"""The report of a terminal whose every member changes every night: its peak memory, time and page size.

One terminal's configuration holds MEMBERS numbers, and each of NIGHTS versions changes all of them. The
ROOT is made with git, as velmora-cli's nights would leave it. Then `velmora-cli report` runs, repeated,
against the reference: `git log -p` of the same branch, which reads every version and prints every
difference once. Prints the medians of both sides (time and peak memory, from /usr/bin/time -v), their
ratios, and the size of the terminal's page.

    bench/report_bounds.py [--build build] [--members 300000] [--nights 3] [--rounds 3]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

RESOURCES = ["AbnormalTemperature", "LivenessWarning", "MaskAlarm", "MaskAndTempPass", "StartupLogo",
             "StrangerWarning"]


def measured(command, cwd):
    """(seconds, peak MB) of one run of the command."""
    run = subprocess.run(["/usr/bin/time", "-v", *command], cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, check=True)
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1)) / 1024
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)", run.stderr)
    seconds = int(wall.group(1) or 0) * 3600 + int(wall.group(2)) * 60 + float(wall.group(3))
    return seconds, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--members", type=int, default=300000)
    parser.add_argument("--nights", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    cli = os.path.abspath(os.path.join(args.build, "velmora-cli"))
    work = tempfile.mkdtemp(prefix="velmora-report-bounds-")
    try:
        root = os.path.join(work, "nightly")
        folder = os.path.join(root, "127.0.0.1_8080")
        os.makedirs(folder)
        git = lambda *a: subprocess.run(["git", "-C", root, *a], check=True, stdout=subprocess.DEVNULL)
        git("init", "-q", "-b", "main")
        for night in range(1, args.nights + 1):
            config = {f"m{i}": night * 1000000 + i for i in range(args.members)}
            with open(os.path.join(folder, "ui.json"), "w") as f:
                f.write(json.dumps(config, separators=(", ", ": ")))
            for name in RESOURCES:
                with open(os.path.join(folder, name + ".json"), "w") as f:
                    f.write(json.dumps({"code": 0, "data": {"night": night}}, separators=(", ", ": ")))
            git("add", ".")
            git("-c", "user.name=bench", "-c", "user.email=bench@example.jp", "commit", "-qm",
                f"backup: 1 ok, 0 failed; night {night}")

        ours, reference = [], []
        for _ in range(args.rounds):
            ours.append(measured([cli, "report", "--into", "nightly", "--out", "report"], work))
            reference.append(measured(["git", "-C", "nightly", "log", "-p", "main"], work))
        page = os.path.getsize(os.path.join(work, "report", "t", "127.0.0.1_8080.html"))
        median = lambda runs, i: statistics.median(run[i] for run in runs)
        print(f"{args.members} members changing on each of {args.nights} nights, medians of {args.rounds} rounds")
        print(f"{'':24} {'seconds':>8} {'peak MB':>8}")
        print(f"{'velmora-cli report':24} {median(ours, 0):8.2f} {median(ours, 1):8.0f}")
        print(f"{'git log -p (reference)':24} {median(reference, 0):8.2f} {median(reference, 1):8.0f}")
        print(f"ratio: time {median(ours, 0) / median(reference, 0):.2f}x, peak {median(ours, 1) / median(reference, 1):.2f}x")
        print(f"the terminal's page: {page / 1024:.0f} KB")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
