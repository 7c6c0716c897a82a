#!/usr/bin/python3
"""The JSON reader and writer against Python's json module, on the same file, in one run.

    bench/json_reader.py [--build build] [--rounds 7] [--members 20000]

Writes a configuration object of --members members (integers and Japanese strings, as \\u escapes the way
Python writes them), then, each round in turn, times inside each process (the start left out), 20
repetitions a round:
  read        build/bench_load json: parse_json alone; Python: json.loads
  read+write  parse_json and the exact writer; Python: json.dumps(json.loads(...))
and prints the medians over the rounds with Python's time over ours, and whether the written bytes agree.
--bench-load runs another build's bench_load on the same file (e.g. the build before a change).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

PYTHON_SIDE = """
import json, sys, time
text = open(sys.argv[1]).read()
rounds = int(sys.argv[2])
start = time.perf_counter()
for _ in range(rounds):
    out = json.dumps(json.loads(text))
round_trip = (time.perf_counter() - start) * 1000 / rounds
start = time.perf_counter()
for _ in range(rounds):
    json.loads(text)
read = (time.perf_counter() - start) * 1000 / rounds
open(sys.argv[1] + ".py", "w").write(out)
print(round_trip, read)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--bench-load")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--members", type=int, default=20000)
    args = parser.parse_args()
    bench_load = os.path.abspath(args.bench_load or os.path.join(args.build, "bench_load"))
    work = tempfile.mkdtemp(prefix="velmora-json-")
    try:
        path = os.path.join(work, "wide.json")
        with open(path, "w") as f:
            json.dump({f"key_{i:05d}": (i if i % 3 else f"値{i}") for i in range(args.members)}, f)
        repetitions = "20"
        ours_rw, ours_read, py_rw, py_read = [], [], [], []
        for round_ in range(args.rounds):
            sides = ["ours", "python"] if round_ % 2 == 0 else ["python", "ours"]
            for side in sides:
                if side == "ours":
                    words = subprocess.run([bench_load, "json", path, repetitions], capture_output=True, text=True,
                                           check=True).stdout.split()
                    ours_rw.append(float(words[1]))
                    ours_read.append(float(words[3]) if len(words) > 3 else float("nan"))
                else:
                    words = subprocess.run([sys.executable, "-c", PYTHON_SIDE, path, repetitions],
                                           capture_output=True, text=True, check=True).stdout.split()
                    py_rw.append(float(words[0]))
                    py_read.append(float(words[1]))
        same = open(path + ".out", "rb").read() == open(path + ".py", "rb").read()
        median = statistics.median
        print(f"JSON object of {args.members} members, medians of {args.rounds} rounds of {repetitions}; "
              f"{len(os.sched_getaffinity(0))} usable CPUs")
        print(f"  read:        ours {median(ours_read):7.2f} ms, Python json {median(py_read):7.2f} ms: "
              f"{median(py_read) / median(ours_read):.2f}x (goal >= 1.5)")
        print(f"  read+write:  ours {median(ours_rw):7.2f} ms, Python json {median(py_rw):7.2f} ms: "
              f"{median(py_rw) / median(ours_rw):.2f}x; bytes identical: {same}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
