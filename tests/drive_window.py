#!/usr/bin/python3
"""Drives the real window as a user would, with the keyboard, under Xvfb: xdotool types a stand-in's
address and presses the buttons, and the boxes that come up are found by their titles, photographed and
dismissed.

  - 設定情報保存 backs up a stand-in: data/ must be what velmora-cli writes for it, byte for byte;
  - 設定情報反映 applies it to a second stand-in, which must then hold the same settings;
  - 設定クリア empties data/;
  - a closed port brings up the network error's box; a terminal that answers with something that is not
    JSON brings up none.

    tests/drive_window.py BUILD_DIR [--program velmora.exe --wine] [--screenshots DIR]

BUILD_DIR holds the Linux velmora-cli and terminal_sim. --program names the window program (default:
BUILD_DIR/velmora); with --wine it runs under Wine.
"""
import argparse
import filecmp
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

TITLE = "Velmora設定リカバリーツール"




def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--program")
    parser.add_argument("--wine", action="store_true")
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cli = os.path.join(build, "velmora-cli")
    program = os.path.abspath(args.program or os.path.join(build, "velmora"))
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            print(f"FAIL: {tool} is not installed (scripts/setup-debian.sh installs it)")
            return 1
    work = tempfile.mkdtemp(prefix="velmora-window-")
    display = f":{90 + os.getpid() % 9}"
    environment = dict(os.environ, DISPLAY=display)
    environment.pop("QT_QPA_PLATFORM", None)
    started = []
    shots = args.screenshots or work

    def x(*arguments, check_status=False):
        return subprocess.run(["xdotool", *arguments], env=environment, capture_output=True, text=True,
                              check=check_status).stdout.strip()

    def window_named(name, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = x("search", "--onlyvisible", "--name", f"^{name}$").split()
            if found:
                return found[0]
            time.sleep(0.3)
        return None

    def box(title, shot, timeout=30.0):
        """The box with this title: photographed, then dismissed with Enter, as a user would."""
        window = window_named(title, timeout)
        if window is None:
            return False
        time.sleep(0.5)
        subprocess.run(["import", "-window", "root", os.path.join(shots, shot)], env=environment)
        x("windowfocus", "--sync", window)
        x("key", "Return")
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and window_named(title, 0.1):
            time.sleep(0.3)
        return True

    def wait_until(condition, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.3)
        return condition()

    try:
        started.append(subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        time.sleep(1)
        sim = os.path.join(build, "terminal_sim")
        source, source_address = start_terminal(sim)
        target, target_address = start_terminal(sim)
        garbled, garbled_address = start_terminal(sim, "getUIConfig=not-json")
        started += [source, target, garbled]
        subprocess.run([cli, "backup", source_address, "--dir", "expected"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)

        command = (["/usr/lib/wine/wine64"] if args.wine else []) + [program]
        started.append(subprocess.Popen(command, cwd=work, env=environment, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
        main_window = window_named(TITLE, 120)
        check(main_window is not None, "the window came up")
        if main_window is None:
            return 1
        time.sleep(2)

        def focus():
            # No window manager runs here: the input focus is given directly, and keys go by XTEST, as
            # a keyboard's would (the toolkit ignores keys sent to a window as events).
            x("windowfocus", "--sync", main_window)

        def field_centre():
            """The address field: the one wide white box in the window, wherever this platform draws it."""
            picture = os.path.join(work, "window.png")
            subprocess.run(["import", "-window", main_window, picture], env=environment, check=True)
            image = Image.open(picture).convert("RGB")
            width, height = image.size
            pixels = image.load()
            rows = []
            for y in range(height):
                run = best = start = 0
                for x_ in range(width):
                    if pixels[x_, y] == (255, 255, 255):
                        run += 1
                        if run > best:
                            best, start = run, x_ - run + 1
                    else:
                        run = 0
                if best >= 100:
                    rows.append((y, start, best))
            if not rows:
                return None
            y0, y1 = rows[0][0], rows[-1][0]
            return rows[0][1] + rows[0][2] // 2, (y0 + y1) // 2

        centre = None

        def type_address(address):
            # A click into the address field, as a user would; then its text is replaced.
            nonlocal centre
            focus()
            centre = centre or field_centre()
            x("mousemove", "--window", main_window, str(centre[0]), str(centre[1]), "click", "1")
            x("key", "ctrl+a")
            x("type", "--delay", "30", address)

        def press(tabs):
            """Tabs from the address field to a button, then Space; Shift+Tab the same way back."""
            focus()
            for _ in range(tabs):
                x("key", "Tab")
            x("key", "space")

        def back(tabs):
            focus()
            for _ in range(tabs):
                x("key", "shift+Tab")

        data = os.path.join(work, "data")
        # 設定情報保存: the next focus after the address field.
        type_address(source_address)
        press(1)
        check(box("設定保存完了", "window-saved.png"), "設定情報保存 showed 設定保存完了")
        names = sorted(os.listdir(data)) if os.path.isdir(data) else []
        same = filecmp.dircmp(data, os.path.join(work, "expected")) if names else None
        check(names and not same.diff_files and not same.left_only and not same.right_only,
              f"data/ holds what velmora-cli writes, byte for byte: {names}")
        back(1)

        # 設定情報反映 to the second stand-in: address field, 保存, クリア, 反映.
        type_address(target_address)
        press(3)
        check(box("設定しました。", "window-applied.png"), "設定情報反映 showed 設定しました。")
        back(3)
        subprocess.run([cli, "backup", target_address, "--dir", "received"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        same = filecmp.dircmp(data, os.path.join(work, "received"))
        check(not same.diff_files and not same.left_only and not same.right_only,
              "the second stand-in now holds the backup's settings")

        # A closed port: the network error's box.
        type_address("127.0.0.1:1")
        press(1)
        check(box("エラー", "window-error.png"), "a closed port showed the network error's box")
        back(1)

        # An answer that is not JSON: no box, and the backup stays as it was.
        before = {name: open(os.path.join(data, name), "rb").read() for name in os.listdir(data)}
        type_address(garbled_address)
        press(1)
        check(window_named("設定保存完了", 5) is None and window_named("エラー", 1) is None,
              "an answer that is not JSON brought up no box")
        check({name: open(os.path.join(data, name), "rb").read() for name in os.listdir(data)} == before,
              "and the backup is as it was")
        back(1)

        # 設定クリア: address field, 保存, クリア.
        type_address(source_address)
        press(2)
        check(box("設定クリア", "window-cleared.png"), "設定クリア showed its box")
        check(wait_until(lambda: not os.path.isdir(data) or not os.listdir(data)), "data/ was emptied")
    finally:
        for process in reversed(started):
            process.kill()
            process.wait()
        if args.wine:
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)

    return verdict("the window did each job, driven with the keyboard")


if __name__ == "__main__":
    sys.exit(main())
