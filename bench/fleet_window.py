#!/usr/bin/python3
"""The fleet window against the command line on the same fleets, in the same run.

1. A year's fleet (2,000 terminals, 365 nights, made as bench/report.py makes it, with its targets.txt):
   the window started until its table is painted, against `velmora-cli status --into ROOT`; then one
   terminal's versions with the newest one's changes, against `git log` of that terminal's folder.
   The window's peak memory.
2. 50 stand-ins: 今すぐバックアップ (the click until the run has ended) against the command line's night
   (`velmora-cli backup --into ROOT --jobs 10`), rounds alternating.
3. The year's fleet backed up from the window: 100 of its terminals are stand-ins, the others refuse. A
   10 ms timer on the window's thread keeps the longest it went without a tick; the window's peak memory;
   and the command line's night on the same fleet.

Runs under a display (xvfb-run) or QT_QPA_PLATFORM=offscreen.

    bench/fleet_window.py [--build build] [--terminals 2000] [--nights 365] [--standins 50] [--rounds 3]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from report import make_year_fleet  # noqa: E402
from standins import free_ports, wait_for  # noqa: E402


def window(build, *arguments, cwd):
    """Runs bench_fleet_window; returns (seconds from start to the table painted, its JSON)."""
    began = time.perf_counter()
    process = subprocess.Popen([os.path.join(build, "bench_fleet_window"), *arguments], cwd=cwd,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                               env=dict(os.environ, HOME=cwd, XDG_CONFIG_HOME=os.path.join(cwd, "config")))
    shown = None
    result = None
    for line in process.stdout:
        if line.strip() == "shown" and shown is None:
            shown = time.perf_counter() - began
        elif line.startswith("{"):
            result = json.loads(line)
    if process.wait() != 0 or result is None:
        raise SystemExit(f"bench_fleet_window {' '.join(arguments)} failed")
    return shown, result


def timed(command, cwd):
    began = time.perf_counter()
    subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - began


def start_standins(build, ports):
    sims = [subprocess.Popen([os.path.join(build, "terminal_sim"), "--port", str(port)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for port in ports]
    for port in ports:
        wait_for(port)
    return sims


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--terminals", type=int, default=2000)
    parser.add_argument("--nights", type=int, default=365)
    parser.add_argument("--standins", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--parts", default="open,small,large", help="which of the three to run")
    args = parser.parse_args()
    parts = args.parts.split(",")
    build = os.path.abspath(args.build)
    cli = os.path.join(build, "velmora-cli")
    work = tempfile.mkdtemp(prefix="velmora-window-bench-")
    try:
        # 1. The year's fleet opened.
        repo, _, _, _ = make_year_fleet(build, work, args.terminals, args.nights)
        with open(os.path.join(repo, "targets.txt"), "w", encoding="utf-8") as f:
            for i in range(args.terminals):
                f.write(f"127.0.0.1:{10000 + i}  # 入口 {i + 1}\n")
        middle = f"127.0.0.1:{10000 + args.terminals // 2}"
        other = f"127.0.0.1:{10000 + args.terminals // 3}"
        opened, status, first_versions, versions, log, peak = [], [], [], [], [], []
        for _ in range(args.rounds if "open" in parts else 0):
            shown, result = window(build, "open", repo, middle, other, cwd=work)
            opened.append(shown)
            first_versions.append(result["first_versions_ms"] / 1000)
            versions.append(result["versions_ms"] / 1000)
            peak.append(result["peak_mb"])
            status.append(timed([cli, "status", "--into", repo], cwd=work))
            log.append(timed(["git", "-C", repo, "log", "--format=%h %s", "main", "--", other.replace(":", "_")], cwd=work))
        if "open" in parts:
            print(f"{args.terminals} terminals, {args.nights} nights: {result['rows']} rows; "
                  f"{other}: {result['versions']} versions, the newest with {result['differences']} differences")
            print(f"table shown from start: {statistics.median(opened):.2f} s; velmora-cli status: "
                  f"{statistics.median(status):.2f} s; ratio {statistics.median(opened) / statistics.median(status):.2f}")
            print(f"a terminal chosen the moment the table is shown: its versions in "
                  f"{statistics.median(first_versions) * 1000:.0f} ms (every terminal's read at once meanwhile)")
            print(f"a terminal's versions: {statistics.median(versions) * 1000:.0f} ms; git log of its folder: "
                  f"{statistics.median(log) * 1000:.0f} ms; ratio {statistics.median(versions) / statistics.median(log):.2f}")
            print(f"peak memory with the table and the versions: {max(peak):.0f} MB")

        # 2. 50 stand-ins: the window's night against the command line's.
        if "small" in parts:
            small_fleet(args, build, cli, work)
        # 3. The year's fleet backed up from the window.
        if "large" in parts:
            large_fleet(args, build, cli, work, repo)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def small_fleet(args, build, cli, work):
    sims = []
    try:
        ports = free_ports(args.standins)
        sims = start_standins(build, ports)
        small = os.path.join(work, "small")
        os.makedirs(small)
        with open(os.path.join(small, "targets.txt"), "w", encoding="utf-8") as f:
            for port in ports:
                f.write(f"127.0.0.1:{port}\n")
        subprocess.run([cli, "backup", "--into", small, "--jobs", "10"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        ours, theirs = [], []
        for _ in range(args.rounds):
            _, result = window(build, "backup", small, cwd=work)
            ours.append(result["run_ms"] / 1000)
            theirs.append(timed([cli, "backup", "--into", small, "--jobs", "10"], cwd=work))
        for sim in sims:
            sim.kill()
            sim.wait()
        sims = []
        print(f"{args.standins} stand-ins: 今すぐバックアップ {statistics.median(ours):.2f} s; the command line's night "
              f"{statistics.median(theirs):.2f} s; ratio {statistics.median(ours) / statistics.median(theirs):.2f}")

    finally:
        for sim in sims:
            sim.kill()
            sim.wait()


def large_fleet(args, build, cli, work, repo):
    sims = []
    try:
        sims = start_standins(build, [10000 + i for i in range(min(100, args.terminals))])
        stalls, runs, peaks, nights = [], [], [], []
        for _ in range(args.rounds):
            _, result = window(build, "backup", repo, cwd=work)
            stalls.append(result["worst_stall_ms"])
            runs.append(result["run_ms"] / 1000)
            peaks.append(result["peak_mb"])
            nights.append(timed([cli, "backup", "--into", repo, "--jobs", "10"], cwd=work))
        print(f"{args.terminals} terminals backed up from the window: {statistics.median(runs):.1f} s, the command "
              f"line's night {statistics.median(nights):.1f} s; longest the window went unanswered: "
              f"{max(stalls)} ms (worst of {args.rounds}); peak memory {max(peaks):.0f} MB")
    finally:
        for sim in sims:
            sim.kill()
            sim.wait()


if __name__ == "__main__":
    main()
