#!/usr/bin/python3
"""A big terminal: a ui.json of about 10 MB (many members, nested) and a start-up logo of about 5 MB, on one
stand-in terminal on loopback. Times, each round in turn, medians over the rounds:
  write   the stand-in taking the 10 MB configuration (one setUIConfig sent by curl)
  backup  velmora-cli backup ADDRESS against curl making the same seven reads
  diff    velmora-cli diff --into ROOT --at HEAD~1 --against HEAD against git diff of the same two versions
and prints the ratios (goal: backup and diff each at most 2x).

    bench/big_terminal.py [--build build] [--rounds 5] [--members 100000]

--cli and --sim run another build's programs on the same data (e.g. the build before a change).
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

RESOURCES = ["AbnormalTemperature", "MaskAlarm", "MaskAndTempPass", "LivenessWarning", "StrangerWarning",
             "StartupLogo"]


def big_config(rng, members):
    """About 100 bytes a member: a wide object of panels, each a small object, and a few long lists."""
    panels = {f"panel_{i:06d}": {"label": f"表示 {i}", "x": rng.randrange(1920), "y": rng.randrange(1080),
                                 "visible": i % 7 != 0, "scale": round(rng.random(), 3)}
              for i in range(members)}
    return {"language": "ja", "title": "ようこそ　Velmora", "volume": 80, "panels": panels,
            "history": [{"at": i, "value": f"v{i}"} for i in range(members // 10)]}


def post(url, body_path, out):
    subprocess.run(["curl", "-sS", "--fail", "-o", out, "-H", "Content-Type: application/json", "-H", "Expect:",
                    "--data-binary", f"@{body_path}", url], check=True)


def seven_reads(base, work):
    """One curl process making the backup's seven reads, one new connection each as ours makes them."""
    command = ["curl", "-sS", "--fail", "-H", "Content-Type: application/json", "-H", "Expect:",
               "-o", os.path.join(work, "curl_ui.json"), "--data-binary", "", base + "getUIConfig"]
    for name in RESOURCES:
        command += ["--next", "-sS", "--fail", "-H", "Content-Type: application/json", "-H", "Expect:",
                    "-o", os.path.join(work, f"curl_{name}.json"), "--data-binary", json.dumps({"cmd": name}),
                    base + "getUIResource"]
    return command


def timed(command, cwd, ok=(0,)):
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if result.returncode not in ok:
        raise SystemExit(f"{' '.join(command)}: exit {result.returncode}: {result.stderr.decode()}")
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--cli")
    parser.add_argument("--sim")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--members", type=int, default=100000)
    args = parser.parse_args()
    cli = os.path.abspath(args.cli or os.path.join(args.build, "velmora-cli"))
    sim = os.path.abspath(args.sim or os.path.join(args.build, "terminal_sim"))
    rng = random.Random(11)
    work = tempfile.mkdtemp(prefix="velmora-big-")
    port = free_ports(1)[0]
    address = f"127.0.0.1:{port}"
    base = f"http://{address}/api/v1/face/"
    terminal = subprocess.Popen([sim, "--port", str(port)], stdout=subprocess.DEVNULL)
    try:
        wait_for(port)
        config_path = os.path.join(work, "big_ui.json")
        with open(config_path, "w", encoding="utf-8") as f:
            json.dump(big_config(rng, args.members), f, ensure_ascii=False)
        logo = {"cmd": "StartupLogo", "data": {"format": "png", "width": 800, "height": 480,
                                               "image": base64.b64encode(rng.randbytes(3_750_000)).decode()}}
        logo_path = os.path.join(work, "big_logo.json")
        with open(logo_path, "w") as f:
            json.dump(logo, f)
        sizes = os.path.getsize(config_path) / 1e6, os.path.getsize(logo_path) / 1e6
        post(base + "setUIResource", logo_path, os.path.join(work, "answer"))

        writes, ours, theirs = [], [], []
        for round_ in range(args.rounds):
            start = time.perf_counter()
            post(base + "setUIConfig", config_path, os.path.join(work, "answer"))
            writes.append(time.perf_counter() - start)
            runs = [("ours", [cli, "backup", address, "--dir", "backup"]), ("curl", seven_reads(base, work))]
            if round_ % 2:
                runs.reverse()
            for name, command in runs:
                shutil.rmtree(os.path.join(work, "backup"), ignore_errors=True)
                (ours if name == "ours" else theirs).append(timed(command, work))

        # Two versions of the big terminal, apart in one member deep in the configuration and in the logo.
        with open(os.path.join(work, "fleet.txt"), "w") as f:
            f.write(address + "\n")
        into = [cli, "backup", "--targets", "fleet.txt", "--into", "root"]
        timed(into, work)
        changed = json.load(open(config_path, encoding="utf-8"))
        changed["panels"][f"panel_{args.members // 2:06d}"]["x"] = -1
        with open(config_path, "w", encoding="utf-8") as f:
            json.dump(changed, f, ensure_ascii=False)
        post(base + "setUIConfig", config_path, os.path.join(work, "answer"))
        logo["data"]["image"] = base64.b64encode(rng.randbytes(3_750_000)).decode()
        with open(logo_path, "w") as f:
            json.dump(logo, f)
        post(base + "setUIResource", logo_path, os.path.join(work, "answer"))
        timed(into, work)
        root = os.path.join(work, "root")
        diff_ours, diff_git = [], []
        for round_ in range(args.rounds):
            runs = [("ours", [cli, "diff", "--into", "root", "--at", "HEAD~1", "--against", "HEAD"]),
                    ("git", ["git", "-C", root, "diff", "--no-color", "HEAD~1", "HEAD"])]
            if round_ % 2:
                runs.reverse()
            for name, command in runs:
                (diff_ours if name == "ours" else diff_git).append(timed(command, work, ok=(0, 1)))

        median = statistics.median
        print(f"big terminal: ui.json {sizes[0]:.1f} MB ({args.members} panels), logo {sizes[1]:.1f} MB; "
              f"medians of {args.rounds} rounds; {os.cpu_count()} CPUs visible, "
              f"{len(os.sched_getaffinity(0))} usable")
        print(f"  setUIConfig of {sizes[0]:.1f} MB taken by the stand-in: {median(writes):.3f} s")
        print(f"  backup: ours {median(ours):.3f} s, curl's seven reads {median(theirs):.3f} s: "
              f"{median(ours) / median(theirs):.2f}x (goal <= 2)")
        print(f"  diff of two versions: ours {median(diff_ours):.3f} s, git diff {median(diff_git):.3f} s: "
              f"{median(diff_ours) / median(diff_git):.2f}x (goal <= 2)")
    finally:
        terminal.terminate()
        terminal.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
