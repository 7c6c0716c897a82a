#!/usr/bin/python3
"""The Windows installer's uninstaller takes every user's nightly task with it: the installer is made
here with CPack and makensis from the project's own settings, as the Windows build makes it (with this
build's programs in it), and its script is read. Its uninstall section runs the task script before the
programs go, the script is packed into the uninstaller, and it removes only velmora-fleet's own tasks,
which are in Task Scheduler's \\Velmora folder and named velmora-fleet-… (the fleets themselves stay).
Windows itself runs the uninstaller in scripts/windows/build-and-test.sh.

    tests/uninstaller_removes_tasks.py BUILD_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "support"))
from checks import check, verdict  # noqa: E402

SOURCE = os.path.dirname(HERE)


def main():
    build = os.path.abspath(sys.argv[1])
    if not shutil.which("makensis"):
        print("skipped: makensis (NSIS) is not installed here")
        return 0
    out = tempfile.mkdtemp(prefix="velmora-nsis-")
    try:
        made = subprocess.run(["cpack", "-G", "NSIS", "-B", out, "-D",
                               "CPACK_PROJECT_CONFIG_FILE=" + os.path.join(SOURCE, "cmake", "CPackOptions.cmake")],
                              cwd=build, capture_output=True, text=True, timeout=600)
        made_it = made.returncode == 0 and any(name.endswith("-setup.exe") for name in os.listdir(out))
        check(made_it, "makensis makes the installer from the script" +
              ("" if made_it else f": {made.stdout[-2000:]}{made.stderr[-2000:]}"))
        scripts = [os.path.join(folder, name) for folder, _, names in os.walk(out) for name in names
                   if name == "project.nsi"]
        check(len(scripts) == 1, "CPack wrote the installer's script")
        if len(scripts) != 1:
            return verdict("")
        with open(scripts[0], encoding="utf-8-sig") as f:
            script = f.read()
        uninstall = script[script.index('Section "Uninstall"'):]
        uninstall = uninstall[:uninstall.index("SectionEnd")]
        packed = re.search(r'File "/oname=\$PLUGINSDIR\\remove-nightly-tasks\.ps1" "([^"]+)"', uninstall)
        check(packed is not None and os.path.isfile(packed.group(1)),
              "the uninstaller carries the task script itself (the programs' folder is going)")
        run = re.search(r"nsExec::ExecToLog '\"\$SYSDIR\\WindowsPowerShell\\v1\.0\\powershell\.exe\" "
                        r".*-File \"\$PLUGINSDIR\\remove-nightly-tasks\.ps1\"'\n\s*Pop \$0", uninstall)
        removed = uninstall.find('Delete "$INSTDIR\\bin\\velmora-cli')
        check(run is not None and 0 <= run.start() < removed,
              "the uninstall section runs the script, and then removes the programs")
        if packed is None:
            return verdict("")
        with open(packed.group(1), encoding="ascii") as f:
            tasks = f.read()
        check("GetFolder('\\Velmora')" in tasks and "-like 'velmora-fleet-*'" in tasks and
              ".DeleteTask($name, 0)" in tasks,
              "the script removes the tasks of Task Scheduler's \\Velmora folder named velmora-fleet-…, and no other")
    finally:
        shutil.rmtree(out, ignore_errors=True)
    return verdict("the uninstaller removes velmora-fleet's nightly tasks before the programs")


if __name__ == "__main__":
    sys.exit(main())
