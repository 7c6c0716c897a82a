#!/usr/bin/python3
"""The person list panel's load and export at 200, 2,000 and 20,000 records, against velmora-cli convert,
which streams the same list. Peak memory and time of each whole process, from GNU time.

The panel's path (build/bench_load spool: the load with its rows spooled to the temporary folder, then
the export read back from the spool, as the panel does, without widgets) must stay flat: at most 150 MB
at every size, and per record a load of 20,000 at most 1.1 times a load of 200 (the load timed apart
from the export, which the user starts later). Each list repeats a set of 200 photos like a phone
camera's (1200 x 1600 and smaller), so every record converts a photo.

    bench/person_list_scale.py [--build build] [--sizes 200,2000,20000] [--rounds 3]

Sizes past 2,000 run once: a round takes minutes.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import tempfile

from photos import make_set, timed, write_list


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--sizes", default="200,2000,20000")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bench_load = os.path.join(build, "bench_load")
    cli = os.path.join(build, "velmora-cli")
    work = tempfile.mkdtemp(prefix="velmora-scale-")
    try:
        photos = make_set(work)
        print(f"photo set: {len(photos)} JPEGs; {os.cpu_count()} cores\n")
        print(f"{'records':>8} {'panel s':>8} {'load s':>7} {'export s':>9} {'panel MB':>9} {'convert s':>10}"
              f" {'convert MB':>11} {'load ms/rec':>12} {'panel/convert':>14} {'same bytes':>11}")
        per_record = {}
        for size in (int(s) for s in args.sizes.split(",")):
            listing = os.path.join(work, f"list{size}.csv")
            write_list(listing, photos, times=size // len(photos))
            panel_out, cli_out = os.path.join(work, "panel.wds"), os.path.join(work, "cli.wds")
            panel, convert, phases = [], [], []
            for _ in range(args.rounds if size <= 2000 else 1):
                wall, cpu, rss, out = timed([bench_load, "spool", listing, panel_out])
                panel.append((wall, cpu, rss))
                fields = out.split()
                phases.append((int(fields[3]) / 1000, int(fields[5]) / 1000))
                convert.append(timed([cli, "convert", listing, "-o", cli_out], cwd=work)[:3])
            p = tuple(statistics.median(r[i] for r in panel) for i in range(3))
            c = tuple(statistics.median(r[i] for r in convert) for i in range(3))
            load, export = (statistics.median(r[i] for r in phases) for i in range(2))
            per_record[size] = load / size * 1000
            same = filecmp.cmp(panel_out, cli_out, shallow=False)
            print(f"{size:8} {p[0]:8.1f} {load:7.1f} {export:9.1f} {p[2]:9.1f} {c[0]:10.1f} {c[2]:11.1f}"
                  f" {per_record[size]:12.2f} {p[0] / c[0]:13.2f}x {str(same):>11}", flush=True)
        smallest = min(per_record)
        for size, ms in sorted(per_record.items()):
            if size != smallest:
                print(f"load per record, {size} against {smallest}: {ms / per_record[smallest]:.2f}x (goal <= 1.1x)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
