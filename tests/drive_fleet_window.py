#!/usr/bin/python3
"""Drives the fleet window as a user would, with the keyboard, under Xvfb: xdotool presses its mnemonics
and the keys a user would, and the window is photographed.

  - a ROOT made by the command line, with three stand-ins; then one of them is changed and one stops;
  - 今すぐバックアップ (Alt+B): the command line's history gets the night's version, its status says the
    changed terminal is ok and the stopped one failing, and the table shows the two states' colours;
  - the changed terminal found with 絞り込み, its older version chosen in 履歴, and 反映… sends it back:
    the stand-in then holds that version's settings.

    tests/drive_fleet_window.py BUILD_DIR [--program velmora-fleet.exe --wine] [--screenshots DIR]

BUILD_DIR holds the Linux velmora-cli and terminal_sim. --program names the window program (default:
BUILD_DIR/velmora-fleet); with --wine it runs under Wine.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, verdict  # noqa: E402
from stand_ins import start_terminal  # noqa: E402

from PIL import Image  # noqa: E402

TITLE = "Velmora設定リカバリーツール フリート管理"
OK_COLOUR = (0xd6, 0xf0, 0xd6)
FAILING_COLOUR = (0xf8, 0xd0, 0xd0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--program")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cli = os.path.join(build, "velmora-cli")
    program = os.path.abspath(args.program or os.path.join(build, "velmora-fleet"))
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            print(f"FAIL: {tool} is not installed (scripts/setup-debian.sh installs it)")
            return 1
    work = tempfile.mkdtemp(prefix="velmora-fleet-window-")
    display = f":{80 + os.getpid() % 9}"
    environment = dict(os.environ, DISPLAY=display, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
    environment.pop("QT_QPA_PLATFORM", None)
    started = []
    shots = args.screenshots or work

    def x(*arguments):
        return subprocess.run(["xdotool", *arguments], env=environment, capture_output=True, text=True).stdout.strip()

    def window_named(pattern, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = x("search", "--onlyvisible", "--name", pattern).split()
            if found:
                return found[0]
            time.sleep(0.3)
        return None

    def wait_until(condition, timeout=60.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.5)
        return condition()

    def run(*arguments):
        return subprocess.run([cli, *arguments], cwd=work, capture_output=True, text=True)

    def status():
        return {record["address"]: record for record in
                (json.loads(line) for line in run("status", "--into", "nightly", "--json").stdout.splitlines())
                if "address" in record}

    def photograph(name):
        path = os.path.join(shots, name)
        subprocess.run(["import", "-window", "root", path], env=environment)
        return Image.open(path).convert("RGB")

    try:
        started.append(subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x800x24"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1)
        sim = os.path.join(build, "terminal_sim")
        terminals = [start_terminal(sim) for _ in range(3)]
        started += [process for process, _ in terminals]
        changed, steady, stopping = (address for _, address in terminals)
        root = os.path.join(work, "nightly")
        os.makedirs(root)
        with open(os.path.join(root, "targets.txt"), "w", encoding="utf-8") as f:
            f.write(f"{changed}  # 正面入口\n{steady}  # 西口\n{stopping}  # 通用口\n")
        check(run("backup", "--into", "nightly").returncode == 0, "the command line's first night backed up all three")
        first = run("history", "--into", "nightly").stdout.split()[0]

        # One terminal gets new settings, one stops answering.
        run("backup", changed, "--dir", "golden")
        with open(os.path.join(work, "golden", "ui.json"), encoding="utf-8") as f:
            config = json.load(f)
        config["volume"] = 3
        with open(os.path.join(work, "golden", "ui.json"), "w", encoding="utf-8") as f:
            json.dump(config, f, ensure_ascii=False)
        check(run("apply", "--dir", "golden", changed).returncode == 0, "one stand-in got new settings")
        terminals[2][0].kill()
        terminals[2][0].wait()

        command = (["/usr/lib/wine/wine64"] if args.wine else []) + [program, "nightly"]
        started.append(subprocess.Popen(command, cwd=work, env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
        window = window_named(f"^{TITLE}", 120)
        check(window is not None, "the fleet window came up")
        if window is None:
            return 1
        time.sleep(2)

        def keys(*sequence):
            # No window manager runs here: the input focus is given directly, and keys go by XTEST.
            x("windowfocus", "--sync", window)
            for key in sequence:
                x("key", key)
                time.sleep(0.3)

        versions_before = len(run("history", "--into", "nightly").stdout.splitlines())
        keys("alt+b")
        check(wait_until(lambda: len(run("history", "--into", "nightly").stdout.splitlines()) == versions_before + 1),
              "今すぐバックアップ made the night's version")
        check(wait_until(lambda: status().get(stopping, {}).get("state") == "failing")
              and status().get(changed, {}).get("state") == "ok",
              "the status says the changed terminal is ok and the stopped one failing")
        time.sleep(2)
        picture = photograph("fleet-window-night.png")
        colours = set(picture.getdata())
        check(OK_COLOUR in colours and FAILING_COLOUR in colours, "the table shows rows 正常 and 失敗中 in their colours")

        # 反映… of the first night's version to the changed terminal, found with 絞り込み.
        keys("alt+f")
        x("type", "--delay", "30", changed)
        keys("Tab", "Down", "Tab", "Down")  # the terminal's row, then its older version in 履歴
        time.sleep(1)
        photograph("fleet-window-history.png")
        keys("alt+r")
        dialog = window_named("^反映$", 30)
        check(dialog is not None, "反映… opened its dialog")
        if dialog is not None:
            x("windowfocus", "--sync", dialog)
            x("key", "Return")
            confirm = window_named(f"^{TITLE}$", 30)
            check(confirm is not None, "a confirmation named the source and the terminal")
            if confirm is not None:
                time.sleep(0.5)
                photograph("fleet-window-confirm.png")
                x("windowfocus", "--sync", confirm)
                x("key", "alt+y")
            check(wait_until(lambda: run("diff", changed, "--into", "nightly", "--at", first).returncode == 0),
                  f"the terminal holds the first night's settings again ({first})")
        photograph("fleet-window-restored.png")
    finally:
        for process in reversed(started):
            process.kill()
            process.wait()
        if args.wine:
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], stderr=subprocess.DEVNULL)
        if not args.screenshots:
            shutil.rmtree(work, ignore_errors=True)

    return verdict("the fleet window backed up and restored, driven with the keyboard")


if __name__ == "__main__":
    sys.exit(main())
