#!/usr/bin/python3
"""The fleet's report for 2,000 terminals and a year of nightly runs.

The ROOT is made directly with `git fast-import`, as 365 nightly runs of velmora-cli would leave it: the
terminals' folders with their seven files (taken from a stand-in's backup), a version on each night that
changed something, and the status branch with one commit a night whose message names the night's
failures. Each night five terminals get a new volume; every 30th night twenty get a new start-up logo (a
PNG of their own); twenty terminals fail for a week at a time, and ten were never reached.

Then `velmora-cli report --into ROOT --out DIR --template DIR` runs, repeated, against the reference:
`git log --stat` over both branches, the plainest walk of the same versions. Prints the times, their
ratio, and the report's size on disk.

Then one more night is added, in which 5 terminals changed, and the report is written again over the
last one, as a nightly --report does: each round starts from the same last report.

    bench/report.py [--build build] [--terminals 2000] [--nights 365] [--rounds 3] [--keep]
"""
import argparse
import io
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timedelta, timezone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from stand_ins import start_terminal  # noqa: E402

from PIL import Image  # noqa: E402

RESOURCES = ["AbnormalTemperature", "LivenessWarning", "MaskAlarm", "MaskAndTempPass", "StartupLogo",
             "StrangerWarning"]


def logo_png(seed):
    rng = random.Random(seed)
    image = Image.new("RGB", (160, 120), (rng.randrange(256), rng.randrange(256), rng.randrange(256)))
    for _ in range(40):
        x, y = rng.randrange(150), rng.randrange(110)
        colour = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        for dx in range(10):
            for dy in range(10):
                image.putpixel((x + dx, y + dy), colour)
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


def iso(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def disk_usage(path):
    return sum(os.lstat(os.path.join(r, n)).st_blocks * 512 for r, ds, fs in os.walk(path) for n in fs + ds)


def make_year_fleet(build, work, terminals=2000, nights=365, seed=11):
    """Makes work/nightly (and work/seed, work/golden) as a year of nightly runs would leave it; returns
    (repo, marks, the night after the year as a fast-import stream, the number of versions)."""
    random.seed(seed)
    cli = os.path.abspath(os.path.join(build, "velmora-cli"))
    # The seven files as a stand-in's backup writes them.
    sim, address = start_terminal(os.path.abspath(os.path.join(build, "terminal_sim")))
    subprocess.run([cli, "backup", address, "--dir", "seed"], cwd=work, check=True, stdout=subprocess.DEVNULL)
    sim.kill()
    sim.wait()
    shutil.copytree(os.path.join(work, "seed"), os.path.join(work, "golden"))
    with open(os.path.join(work, "seed", "ui.json"), encoding="utf-8") as f:
        config = json.load(f)
    with open(os.path.join(work, "seed", "StartupLogo.json"), encoding="utf-8") as f:
        logo_answer = json.load(f)
    resources = {}
    for name in RESOURCES:
        with open(os.path.join(work, "seed", name + ".json"), "rb") as f:
            resources[name] = f.read()

    addresses = [f"127.0.0.1:{10000 + i}" for i in range(terminals)]
    folders = [a.replace(":", "_") for a in addresses]
    never = set(range(terminals - 10, terminals))
    volume = {i: 80 for i in range(terminals)}
    logo = {i: i % 20 for i in range(terminals)}  # twenty logos to begin with
    logos = {}

    def logo_blob(n):
        if n not in logos:
            answer = dict(logo_answer)
            answer["data"] = dict(answer["data"], image=__import__("base64").b64encode(logo_png(n)).decode())
            logos[n] = json.dumps(answer, ensure_ascii=True).encode()
        return logos[n]

    repo = os.path.join(work, "nightly")
    subprocess.run(["git", "init", "-q", "-b", "main", repo], check=True)
    subprocess.run(["git", "-C", repo, "config", "velmora.branch", "main"], check=True)
    subprocess.run(["git", "-C", repo, "config", "core.trustctime", "false"], check=True)
    marks = os.path.join(work, "marks")
    importer = subprocess.Popen(["git", "-C", repo, "fast-import", "--quiet", f"--export-marks={marks}"],
                                stdin=subprocess.PIPE)
    stream = importer.stdin
    mark = 0

    def blob(data):
        nonlocal mark
        mark += 1
        stream.write(b"blob\nmark :%d\ndata %d\n" % (mark, len(data)) + data + b"\n")
        return mark

    common = {name: blob(data) for name, data in resources.items() if name != "StartupLogo"}
    logo_marks, config_marks = {}, {}

    def config_mark(v):
        if v not in config_marks:
            config_marks[v] = blob(json.dumps(dict(config, volume=v), ensure_ascii=True).encode())
        return config_marks[v]

    def commit(ref, moment, message, files, parent):
        nonlocal mark
        mark += 1
        text = message.encode()
        stream.write(b"commit %s\nmark :%d\ncommitter velmora-cli <velmora@localhost> %d +0900\ndata %d\n"
                     % (ref.encode(), mark, int(moment.timestamp()), len(text)) + text + b"\n")
        if parent:
            stream.write(b"from :%d\n" % parent)
        for path, blob_mark in files:
            stream.write(b"M 100644 :%d %s\n" % (blob_mark, path.encode()))
        stream.write(b"\n")
        return mark

    start = datetime(2025, 12, 16, 2, 0, tzinfo=timezone.utc)
    status = {i: {"last_attempt": None, "last_success": None, "last_change": None, "last_change_version": "",
                  "last_failure": None, "last_failure_reason": "", "consecutive_failures": 0}
              for i in range(terminals)}
    main_parent = status_parent = None
    versions = 0
    failing = set()
    for night in range(nights + 1):
        if night == nights:
            # The night after the year: kept back, imported once the full report is measured.
            stream.close()
            if importer.wait() != 0:
                raise SystemExit("git fast-import failed")
            stream = io.BytesIO()
        moment = start + timedelta(days=night)
        if night % 7 == 0:
            failing = set(random.sample(range(terminals - 10), 20))
        changed = [] if night == 0 else random.sample([i for i in range(terminals) if i not in failing | never], 5)
        if night == nights:
            failing = set()  # a night that changed 5 terminals and nothing else
        for i in changed:
            volume[i] = random.randrange(101)
        if night and night % 30 == 0 and night < nights:
            for i in random.sample(range(terminals - 10), 20):
                logo[i] = 1000 + night * 100 + i
                if i not in changed and i not in failing:
                    changed.append(i)
        if night == 0:
            changed = [i for i in range(terminals) if i not in never]
        failed = failing | never
        lines = []
        for i in range(terminals):
            if i in failed:
                lines.append(f"{addresses[i]} failed: network error at getUIConfig: Failed to connect to "
                             f"127.0.0.1 port {10000 + i}: Connection refused")
            else:
                lines.append(f"{addresses[i]} ok")
        summary = f"backup: {terminals - len(failed)} ok, {len(failed)} failed"
        if changed:
            files = []
            for i in changed:
                if i not in logo_marks or logo_marks[i][0] != logo[i]:
                    logo_marks[i] = (logo[i], blob(logo_blob(logo[i])))
                files.append((f"{folders[i]}/ui.json", config_mark(volume[i])))
                files.append((f"{folders[i]}/StartupLogo.json", logo_marks[i][1]))
                if night == 0:
                    files += [(f"{folders[i]}/{name}.json", m) for name, m in common.items()]
            message = f"{summary}; changed {len(changed)} terminal(s)\n\n" + "\n".join(lines) + "\n"
            main_parent = commit("refs/heads/main", moment, message, files, main_parent)
            versions += 1
        for i in range(terminals):
            record = status[i]
            record["last_attempt"] = iso(moment)
            if i in failed:
                record["last_failure"] = iso(moment)
                record["last_failure_reason"] = lines[i].split(": ", 1)[1]
                record["consecutive_failures"] += 1
            else:
                record["last_success"] = iso(moment)
                record["consecutive_failures"] = 0
                if i in changed:
                    record["last_change"] = iso(moment)
        document = {"velmora": "fleet status", "updated": iso(moment), "terminals": [
            dict(address=addresses[i], name=f"入口 {i + 1}", never_backed_up=status[i]["last_success"] is None,
                 **status[i]) for i in range(terminals)]}
        status_blob = blob(json.dumps(document, ensure_ascii=True).encode())
        message = summary + "\n" + "\n".join(line for line in lines if not line.endswith(" ok")) + "\n"
        status_parent = commit("refs/heads/velmora-status/main", moment, message, [("status.json", status_blob)],
                               status_parent)
    last_night = stream.getvalue()
    subprocess.run(["git", "-C", repo, "checkout", "-q", "-f", "main"], check=True)
    print(f"{terminals} terminals, {nights} nights: {versions} versions, "
          f"ROOT {disk_usage(repo) / 1e6:.0f} MB")
    return repo, marks, last_night, versions


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--terminals", type=int, default=2000)
    parser.add_argument("--nights", type=int, default=365)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keep", action="store_true", help="keep the ROOT and reports for a profiler; says where")
    args = parser.parse_args()
    cli = os.path.abspath(os.path.join(args.build, "velmora-cli"))
    work = tempfile.mkdtemp(prefix="velmora-report-bench-")
    try:
        repo, marks, last_night, versions = make_year_fleet(args.build, work, args.terminals, args.nights)

        ours, theirs = [], []
        for _ in range(args.rounds):
            # A report from nothing: no last report to take anything over from.
            shutil.rmtree(os.path.join(work, "report"), ignore_errors=True)
            began = time.perf_counter()
            subprocess.run([cli, "report", "--into", "nightly", "--out", "report", "--template", "golden"],
                           cwd=work, check=True, stdout=subprocess.DEVNULL)
            ours.append(time.perf_counter() - began)
            began = time.perf_counter()
            subprocess.run(["git", "-C", repo, "log", "--stat", "main", "velmora-status/main"], check=True,
                           stdout=subprocess.DEVNULL)
            theirs.append(time.perf_counter() - began)
        report = os.path.join(work, "report")
        pages = len(os.listdir(os.path.join(report, "t")))
        pictures = len(os.listdir(os.path.join(report, "img")))
        ours_median, theirs_median = statistics.median(ours), statistics.median(theirs)
        print(f"report: {ours_median:.1f} s (median of {args.rounds}); git log --stat of both branches: "
              f"{theirs_median:.1f} s; ratio {ours_median / theirs_median:.2f}")
        print(f"report on disk: {disk_usage(report) / 1e6:.1f} MB, {pages} terminal pages, {pictures} pictures "
              f"(each written once), index.html {os.path.getsize(os.path.join(report, 'index.html')) / 1e3:.0f} KB")

        # The next night: 5 terminals changed. Each round starts from the year's report.
        subprocess.run(["git", "-C", repo, "fast-import", "--quiet", f"--import-marks={marks}"], input=last_night,
                       check=True)
        subprocess.run(["git", "-C", repo, "checkout", "-q", "-f", "main"], check=True)
        shutil.copytree(report, os.path.join(work, "report-year"), copy_function=os.link)
        nightly = []
        for _ in range(args.rounds):
            shutil.rmtree(report)
            shutil.copytree(os.path.join(work, "report-year"), report)
            began = time.perf_counter()
            subprocess.run([cli, "report", "--into", "nightly", "--out", "report", "--template", "golden"],
                           cwd=work, check=True, stdout=subprocess.DEVNULL)
            nightly.append(time.perf_counter() - began)
        print(f"report after a night that changed 5 terminals: {statistics.median(nightly):.2f} s "
              f"(median of {args.rounds})")
    finally:
        if args.keep:
            print(f"kept in {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
