#!/usr/bin/python3
"""Runs the nightly recipes that docs/command-line.md shows, as cron and systemd would run them, against two
stand-in terminals (one answers, one fails) on loopback.

The recipes live in docs/nightly/; docs/command-line.md shows them verbatim, and this test checks that too. Their
paths (/usr/local/bin, /srv, /usr/bin/mail) are moved into a temporary folder, and mail is a stand-in
that keeps what it was given. cron's command runs under /bin/sh with cron's own bare environment; the
systemd units are checked with systemd-analyze verify and the service's ExecStart runs in its
WorkingDirectory.

    tests/nightly_recipes.py BUILD_DIR
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, verdict  # noqa: E402
from stand_ins import start_terminal  # noqa: E402

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RECIPES = os.path.join(SOURCE, "docs", "nightly")




def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main():
    build = os.path.abspath(sys.argv[1])
    readme = read(os.path.join(SOURCE, "docs", "command-line.md"))

    # What docs/command-line.md shows is what runs here.
    for name in sorted(os.listdir(RECIPES)):
        text = read(os.path.join(RECIPES, name))
        shown = "\n".join("    " + line if line else "" for line in text.rstrip("\n").split("\n"))
        check(shown in readme, f"docs/command-line.md does not show docs/nightly/{name} as it stands")

    work = tempfile.mkdtemp(prefix="velmora-recipes-")
    terminals = []
    try:
        site = os.path.join(work, "srv", "velmora")
        os.makedirs(site)
        os.makedirs(os.path.join(work, "usr", "local", "bin"))
        os.makedirs(os.path.join(work, "usr", "bin"))
        os.makedirs(os.path.join(work, "srv", "backups"))
        os.symlink(os.path.join(build, "velmora-cli"), os.path.join(work, "usr", "local", "bin", "velmora-cli"))
        mail_log = os.path.join(work, "mail.txt")
        with open(os.path.join(work, "usr", "bin", "mail"), "w") as f:
            f.write(f'#!/bin/sh\n{{ printf "mail %s\\n" "$*"; cat; printf "\\n.\\n"; }} >> {shlex.quote(mail_log)}\n')
        os.chmod(os.path.join(work, "usr", "bin", "mail"), 0o755)

        def moved(text):
            return (text.replace("/usr/local/bin/", work + "/usr/local/bin/")
                    .replace("/usr/bin/mail", work + "/usr/bin/mail")
                    .replace("/srv/", work + "/srv/"))

        for name in ("mail-failure.sh",):
            with open(os.path.join(site, name), "w") as f:
                f.write(moved(read(os.path.join(RECIPES, name))))
            os.chmod(os.path.join(site, name), 0o755)

        sim = os.path.join(build, "terminal_sim")
        good, good_address = start_terminal(sim)
        bad, bad_address = start_terminal(sim, "getUIConfig=500")
        terminals += [good, bad]
        with open(os.path.join(site, "fleet.txt"), "w", encoding="utf-8") as f:
            f.write(f"{good_address}  # 正面玄関\n{bad_address}  # 通用口\n")
        central = os.path.join(work, "srv", "backups", "central.git")
        subprocess.run(["git", "init", "-q", "--bare", "-b", "main", central], check=True)

        def failures_in_a_row(address):
            run = subprocess.run([os.path.join(build, "velmora-cli"), "status", "--into", "nightly", "--json"],
                                 cwd=site, capture_output=True, text=True)
            for line in run.stdout.splitlines():
                record = json.loads(line)
                if record.get("address") == address:
                    return record.get("consecutive_failures")
            return None

        # cron: the line's five fields, then its command under /bin/sh in cron's environment. Two starts
        # at once (a night's run and someone's by hand) take turns on the lock.
        cron_lines = [line for line in read(os.path.join(RECIPES, "crontab")).splitlines()
                      if line.strip() and not line.startswith("#")]
        check(len(cron_lines) == 1, "the crontab holds one entry")
        fields = cron_lines[0].split(None, 5)
        check(all(re.fullmatch(r"(\*|\d+)(/\d+)?", field) for field in fields[:5]),
              f"the crontab's time fields: {fields[:5]}")
        check((int(fields[0]), int(fields[1])) == (0, 2), "the crontab runs at 02:00")
        # A sanitizer build's own settings (its suppressions) go along; nothing else of this environment.
        sanitizers = {k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")}
        cron_environment = {"HOME": site, "LOGNAME": "velmora", "SHELL": "/bin/sh", "PATH": "/usr/bin:/bin",
                            **sanitizers}
        runs = [subprocess.Popen(["/bin/sh", "-c", moved(fields[5])], env=cron_environment, cwd=work)
                for _ in range(2)]
        codes = [run.wait(timeout=300) for run in runs]
        log = read(os.path.join(site, "nightly.log"))
        check(codes == [1, 1], f"cron: each run ends with 1 (a terminal failed): {codes}\n{log}")
        check(log.count(f"{good_address} (正面玄関) ok") == 2 and log.count(f"{bad_address} (通用口) failed") == 2,
              f"cron: both runs wrote their result lines to nightly.log:\n{log}")
        check(failures_in_a_row(bad_address) == 2, "cron: the two runs went one after the other")
        mails = read(mail_log) if os.path.exists(mail_log) else ""
        check(mails.count("mail -s velmora: the nightly backup failed on ") == 2
              and f"failed: {bad_address}" in mails and "it@example.jp" in mails,
              f"cron: the failure hook mailed each night:\n{mails}")
        pushed = subprocess.run(["git", "--git-dir", central, "for-each-ref", "--format=%(refname)"],
                                capture_output=True, text=True).stdout.split()
        check("refs/heads/main" in pushed and "refs/heads/velmora-status/main" in pushed,
              f"cron: the history and its status reached the central repository: {pushed}")

        # systemd: the units as systemd reads them, then the service's command.
        units = os.path.join(work, "units")
        os.makedirs(units)
        for name in ("velmora-nightly.service", "velmora-nightly.timer"):
            with open(os.path.join(units, name), "w") as f:
                f.write(moved(read(os.path.join(RECIPES, name))))
        analyze = shutil.which("systemd-analyze")
        if analyze:
            verify = subprocess.run([analyze, "verify", "--man=no", "velmora-nightly.service",
                                     "velmora-nightly.timer"], cwd=units, capture_output=True, text=True)
            check(verify.returncode == 0, f"systemd-analyze verify: {verify.stdout}{verify.stderr}")
        else:
            print("systemd-analyze is not installed: the units' syntax is not checked")
        service = read(os.path.join(units, "velmora-nightly.service"))
        exec_start = re.search(r"^ExecStart=(.*)$", service, re.M).group(1)
        directory = re.search(r"^WorkingDirectory=(.*)$", service, re.M).group(1)
        mails_before = read(mail_log).count("\n.\n")
        run = subprocess.run(shlex.split(exec_start), cwd=directory, capture_output=True, text=True,
                             env={"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                  "HOME": site, "LANG": "C.UTF-8", **sanitizers}, timeout=300)
        check(run.returncode == 1 and f"{good_address} (正面玄関) ok" in run.stdout,
              f"systemd: the service's run: {run.returncode}\n{run.stdout}{run.stderr}")
        check(failures_in_a_row(bad_address) == 3, "systemd: the run continued the status")
        check(read(mail_log).count("\n.\n") == mails_before + 1, "systemd: the failure hook mailed")
    finally:
        for terminal in terminals:
            terminal.kill()
            terminal.wait()
        shutil.rmtree(work, ignore_errors=True)

    return verdict("the cron and systemd recipes ran as docs/command-line.md shows them")


if __name__ == "__main__":
    sys.exit(main())
