#!/usr/bin/env python3
"""Every help text of velmora-cli fits an 80-column console in both languages, counted by display width
(a wide character takes two columns), and speaks the language asked for."""
import os
import subprocess
import sys
import unicodedata

COMMANDS = ["backup", "apply", "diff", "status", "report", "history", "update", "restore", "export", "clear", "check",
            "convert"]


def width(line):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)


def japanese(text):
    return any("\u3040" <= c <= "\u30ff" for c in text)


def main():
    cli = sys.argv[1]
    failures = []
    for language in ("ja", "en"):
        env = dict(os.environ, VELMORA_LANG=language)
        for command in [None] + COMMANDS:
            args = [cli, "--help"] if command is None else [cli, command, "--help"]
            run = subprocess.run(args, env=env, capture_output=True, timeout=60)
            name = f"{language}: {' '.join(args[1:])}"
            if run.returncode != 0:
                failures.append(f"{name}: exit status {run.returncode}")
                continue
            text = run.stdout.decode("utf-8")
            for number, line in enumerate(text.splitlines(), 1):
                if width(line) > 80:
                    failures.append(f"{name}, line {number} is {width(line)} columns wide: {line}")
            # Japanese in the English help is only the person list's header row, which is data.
            english_lines = [line for line in text.splitlines()
                             if not line.startswith(("  姓,名", "  ブラックリスト,"))]
            if language == "ja" and not japanese(text):
                failures.append(f"{name}: no Japanese")
            if language == "en" and any(japanese(line) for line in english_lines):
                failures.append(f"{name}: Japanese in the English help")
    for failure in failures:
        print(failure)
    print(f"{len(failures)} problem(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
