#!/usr/bin/python3
"""Applying one backup to a fleet: 50 stand-in terminals on loopback, each answering every request after
200 ms, with velmora-cli apply --jobs 10, against the same apply one terminal at a time.

    bench/fleet.py [--build build] [--terminals 50] [--jobs 10] [--skip-serial] [--rounds 3]
                   [--minimal bench_minimal_apply] [--cli velmora-cli.exe --wine --wine-dlls DIR]

With --minimal, the same requests are made in the same run by a minimal program on the same libcurl
(bench/minimal_apply.cpp: N threads, one new connection a request, nothing else), and the ratio of our
time to its time is printed: the part of the time that is ours.

With --cli and --wine, the Windows programs are measured under Wine against the same native stand-ins;
--wine-dlls names the folder of the DLLs they need (an installed bin folder). A Wine server and a
desktop are kept for the whole run, as on Windows, so that a process start costs what it costs there
(run it under xvfb-run -a); the program's start alone (--version) is timed too.

The targets: within 1.3 x of terminals / jobs x 7 requests x 0.2 s; under Wine, within 1.15 x of the
minimal program.
"""
import argparse
import os
import statistics
import shutil
import subprocess
import tempfile
import time

from standins import free_ports, wait_for


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--terminals", type=int, default=50)
    parser.add_argument("--jobs", type=int, default=10)
    parser.add_argument("--skip-serial", action="store_true")
    parser.add_argument("--cli")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--wine-dlls")
    parser.add_argument("--minimal")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    program = os.path.abspath(args.cli or os.path.join(args.build, "velmora-cli"))
    wine = ["/usr/lib/wine/wine64"] if args.wine else []
    cli = [*wine, program]
    minimal = [*wine, os.path.abspath(args.minimal)] if args.minimal else None
    if args.wine:
        os.environ["WINEDEBUG"] = "-all"
        if args.wine_dlls:
            os.environ["WINEPATH"] = "Z:" + os.path.abspath(args.wine_dlls).replace("/", "\\")
        # A server and a desktop that stay, as Windows' own do: each process then starts as it would
        # there. Without a desktop, Wine starts one for every Qt program (whose event loop has a window)
        # and waits about a second for it.
        if not os.environ.get("DISPLAY"):
            raise SystemExit("--wine needs a display for Wine's desktop: run it under xvfb-run -a")
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], stderr=subprocess.DEVNULL)
        subprocess.run(["/usr/lib/wine/wineserver", "-p"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.Popen(["/usr/lib/wine/wine64", "explorer.exe", "/desktop=bench,1024x768"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(2)
    sim = os.path.abspath(os.path.join(args.build, "terminal_sim"))
    work = tempfile.mkdtemp(prefix="velmora-fleet-")
    delay = [arg for request in ("getUIConfig", "getUIResource", "setUIConfig", "setUIResource")
             for arg in ("--fault", f"{request}=delay:200")]
    ports = free_ports(args.terminals + 1)
    terminals = [subprocess.Popen([sim, "--port", str(p), *(delay if i else [])], stdout=subprocess.DEVNULL)
                 for i, p in enumerate(ports)]
    try:
        for port in ports:
            wait_for(port)
        subprocess.run([*cli, "backup", f"127.0.0.1:{ports[0]}"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        starts = []
        for _ in range(5):
            start = time.time()
            subprocess.run([*cli, "--version"], cwd=work, check=True, stdout=subprocess.DEVNULL)
            starts.append(time.time() - start)
        print(f"the program's start alone (--version, best of 5): {min(starts):.2f} s")
        with open(os.path.join(work, "fleet.txt"), "w") as f:
            f.write("\n".join(f"127.0.0.1:{p}" for p in ports[1:]) + "\n")
        ideal = args.terminals / args.jobs * 7 * 0.2

        def apply(jobs):
            start = time.time()
            result = subprocess.run([*cli, "apply", "--targets", "fleet.txt", "--jobs", str(jobs)], cwd=work,
                                    capture_output=True, text=True)
            wall = time.time() - start
            summary = result.stdout.strip().splitlines()[-1]
            return wall, summary, result.returncode

        def floor():
            start = time.time()
            result = subprocess.run([*minimal, "--jobs", str(args.jobs), "--dir", os.path.join(work, "data"),
                                     *[f"127.0.0.1:{p}" for p in ports[1:]]], cwd=work, capture_output=True,
                                    text=True)
            if result.returncode != 0:
                raise SystemExit(f"the minimal program failed: {result.stdout}{result.stderr}")
            return time.time() - start

        ours, theirs = [], []
        for _ in range(args.rounds):
            wall, summary, code = apply(args.jobs)
            ours.append(wall)
            if minimal:
                theirs.append(floor())
        wall = statistics.median(ours)
        print(f"{args.terminals} terminals, 200 ms per request, --jobs {args.jobs}: {wall:.2f} s, median of "
              f"{args.rounds} ({summary}, exit {code}); ideal {ideal:.2f} s; ratio {wall / ideal:.3f} (target <= 1.3)")
        if minimal:
            least = statistics.median(theirs)
            print(f"the minimal program, the same requests on the same libcurl: {least:.2f} s, median of "
                  f"{args.rounds}; ours / minimal {wall / least:.3f}")
        if not args.skip_serial:
            serial, summary, code = apply(1)
            print(f"the same one at a time (--jobs 1): {serial:.2f} s ({summary}); "
                  f"--jobs {args.jobs} is {serial / wall:.1f}x faster")
    finally:
        for terminal in terminals:
            terminal.terminate()
        for terminal in terminals:
            terminal.wait()
        shutil.rmtree(work, ignore_errors=True)
        if args.wine:
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
