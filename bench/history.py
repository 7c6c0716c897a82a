#!/usr/bin/python3
"""A year of nightly fleet backups with their history: 50 stand-in terminals on loopback, each with a
100 KB start-up logo of its own, backed up 365 times into one ROOT; every 30th night one or two terminals
get a new logo, and every 45th night one gets a new volume setting.

Each night runs the fleet's backup twice, in alternating order: with its history (ROOT, a git
repository) and without it (--no-history, plain folders), and the two run times are compared. Reports:
  - ROOT's size on disk against 365 plain copies of the fleet's folders, and whether any unchanged night
    added an object to the repository;
  - the run time of `history --into ROOT ADDRESS` and of `diff ADDRESS --into ROOT --at HEAD~300
    --against HEAD` (goal: each under 100 ms, the program's start included). A year in which only a few
    nights change something has only a few versions, so these are also timed on a deep history: a
    second ROOT of 5 terminals in which one terminal's volume changes every night, 365 versions;
  - a night with history against one without (goal: within 1.1x).

    bench/history.py [--build build] [--terminals 50] [--nights 365] [--delay-ms 20] [--jobs 10]

--delay-ms is how long each stand-in takes to answer a read, as a terminal on the site's network would.
"""
import argparse
import base64
import json
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time

from standins import free_ports, wait_for


def disk_usage(path):
    """Bytes the folder takes on disk (allocated blocks), everything under it included."""
    total = 0
    for root, dirs, files in os.walk(path):
        for name in files + dirs:
            total += os.lstat(os.path.join(root, name)).st_blocks * 512
    return total


def loose_objects(root):
    objects = os.path.join(root, ".git", "objects")
    return sum(len(files) for folder, _, files in os.walk(objects)
               if os.path.basename(folder) not in ("info", "pack"))


def timed(command, cwd, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        result = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if result.returncode not in (0, 1):
            raise SystemExit(f"{' '.join(command)}: exit {result.returncode}: {result.stderr.decode()}")
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--terminals", type=int, default=50)
    parser.add_argument("--nights", type=int, default=365)
    parser.add_argument("--delay-ms", type=int, default=20)
    parser.add_argument("--jobs", type=int, default=10)
    parser.add_argument("--deep-terminals", type=int, default=5)
    args = parser.parse_args()
    cli = os.path.abspath(os.path.join(args.build, "velmora-cli"))
    sim = os.path.abspath(os.path.join(args.build, "terminal_sim"))
    random.seed(7)
    work = tempfile.mkdtemp(prefix="velmora-history-")
    delay = [a for request in ("getUIConfig", "getUIResource") for a in ("--fault", f"{request}=delay:{args.delay_ms}")]
    ports = free_ports(args.terminals)
    terminals = [subprocess.Popen([sim, "--port", str(p), *(delay if args.delay_ms else [])], stdout=subprocess.DEVNULL)
                 for p in ports]
    quiet = dict(cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for port in ports:
            wait_for(port)
        with open(os.path.join(work, "fleet.txt"), "w") as f:
            f.write("\n".join(f"127.0.0.1:{p}" for p in ports) + "\n")

        # Each terminal gets a logo of its own: a backup, the logo replaced, the backup applied back.
        subprocess.run([cli, "backup", f"127.0.0.1:{ports[0]}", "--dir", "seed"], check=True, **quiet)

        def set_terminal(port, logo=None, volume=None):
            folder = os.path.join(work, f"seed-{port}")
            shutil.rmtree(folder, ignore_errors=True)
            subprocess.run([cli, "backup", f"127.0.0.1:{port}", "--dir", folder], check=True, **quiet)
            if logo is not None:
                path = os.path.join(folder, "StartupLogo.json")
                with open(path) as f:
                    value = json.load(f)
                value.setdefault("data", {})["image"] = base64.b64encode(logo).decode()
                with open(path, "w") as f:
                    json.dump(value, f, ensure_ascii=False)
            if volume is not None:
                path = os.path.join(folder, "ui.json")
                with open(path) as f:
                    value = json.load(f)
                value["volume"] = volume
                with open(path, "w") as f:
                    json.dump(value, f, ensure_ascii=False)
            subprocess.run([cli, "apply", f"127.0.0.1:{port}", "--dir", folder], check=True, **quiet)

        for port in ports:
            set_terminal(port, logo=random.randbytes(75_000))

        backup = [cli, "backup", "--targets", "fleet.txt", "--jobs", str(args.jobs), "--into"]
        with_times, without_times = [], []
        unchanged_nights = added_on_unchanged = 0
        for night in range(args.nights):
            changed = False
            if night and night % 30 == 0:
                for port in random.sample(ports, random.choice((1, 2))):
                    set_terminal(port, logo=random.randbytes(75_000))
                changed = True
            if night and night % 45 == 0:
                set_terminal(random.choice(ports), volume=random.randint(0, 100))
                changed = True
            before = loose_objects(os.path.join(work, "nightly")) if night else 0
            runs = [("nightly", []), ("plain", ["--no-history"])]
            if night % 2:
                runs.reverse()
            for root, more in runs:
                start = time.perf_counter()
                result = subprocess.run([*backup, root, *more], **quiet)
                elapsed = time.perf_counter() - start
                if result.returncode != 0:
                    raise SystemExit(f"night {night}: backup into {root} failed: {result.stderr.decode()}")
                (without_times if more else with_times).append(elapsed)
            if night and not changed:
                unchanged_nights += 1
                if loose_objects(os.path.join(work, "nightly")) != before:
                    added_on_unchanged += 1

        root = os.path.join(work, "nightly")
        versions = subprocess.run([cli, "history", "--into", "nightly"], capture_output=True, text=True, cwd=work)
        version_count = len(versions.stdout.splitlines())
        repository = disk_usage(root)
        one_copy = disk_usage(os.path.join(work, "plain"))
        print(f"{args.terminals} terminals, {args.nights} nights, {args.delay_ms} ms per read, --jobs {args.jobs}; "
              f"{version_count} versions")
        print(f"ROOT on disk: {repository / 1e6:.1f} MB (the working tree {one_copy / 1e6:.1f} MB of it); "
              f"{args.nights} plain copies: {args.nights * one_copy / 1e6:.0f} MB; "
              f"ratio {args.nights * one_copy / repository:.0f}x smaller")
        print(f"unchanged nights: {unchanged_nights}, of which added objects: {added_on_unchanged}")

        address = f"127.0.0.1:{ports[0]}"
        history = timed([cli, "history", "--into", "nightly", address], work, 11)
        back = min(300, version_count - 1)
        diff = timed([cli, "diff", address, "--into", "nightly", "--at", f"HEAD~{back}", "--against", "HEAD"], work, 11)
        start_only = timed([cli, "--version"], work, 11)
        print(f"history ADDRESS: {history * 1000:.0f} ms; diff --at HEAD~{back} --against HEAD: {diff * 1000:.0f} ms "
              f"(goal < 100 ms each; the program's start alone: {start_only * 1000:.0f} ms)")

        # The deep history: every night one terminal's volume changes, so every night is a version.
        deep = ports[:args.deep_terminals]
        with open(os.path.join(work, "deep.txt"), "w") as f:
            f.write("\n".join(f"127.0.0.1:{p}" for p in deep) + "\n")
        for night in range(args.nights):
            port = deep[night % len(deep)]
            folder = os.path.join(work, f"seed-{port}")
            path = os.path.join(folder, "ui.json")
            with open(path) as f:
                value = json.load(f)
            value["volume"] = night % 101
            with open(path, "w") as f:
                json.dump(value, f, ensure_ascii=False)
            subprocess.run([cli, "apply", f"127.0.0.1:{port}", "--dir", folder], check=True, **quiet)
            subprocess.run([cli, "backup", "--targets", "deep.txt", "--into", "deep"], check=True, **quiet)
        deep_versions = len(subprocess.run([cli, "history", "--into", "deep"], capture_output=True, text=True,
                                           cwd=work).stdout.splitlines())
        address = f"127.0.0.1:{deep[0]}"
        history = timed([cli, "history", "--into", "deep", address], work, 11)
        diff = timed([cli, "diff", address, "--into", "deep", "--at", "HEAD~300", "--against", "HEAD"], work, 11)
        print(f"deep history ({deep_versions} versions, {len(deep)} terminals): history ADDRESS: {history * 1000:.0f} ms; "
              f"diff --at HEAD~300 --against HEAD: {diff * 1000:.0f} ms")

        with_median = statistics.median(with_times)
        without_median = statistics.median(without_times)
        print(f"a night with history: {with_median * 1000:.0f} ms, without: {without_median * 1000:.0f} ms "
              f"(medians of {len(with_times)}); ratio {with_median / without_median:.3f} (goal <= 1.1)")
    finally:
        for terminal in terminals:
            terminal.terminate()
        for terminal in terminals:
            terminal.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
