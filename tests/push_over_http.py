#!/usr/bin/python3
"""Pushes a fleet's history to a git server on 127.0.0.1 (git http-backend behind a small CGI server):
over http:// it arrives, whole, and the line says whether a plain clone will see it; over https:// with
a self-signed certificate it is refused for the certificate, and the password in the URL is never shown.

    tests/push_over_http.py BUILD_DIR [--cli velmora-cli.exe --wine]

BUILD_DIR holds the Linux terminal_sim (and velmora-cli, unless --cli names another, run under Wine with
--wine).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support")
sys.path.insert(0, SUPPORT)
from checks import check, verdict  # noqa: E402
from stand_ins import start_terminal  # noqa: E402





def http_pushes(night, http_port, repositories, address, work):
    """Over http://: the version arrives whole, and the line says whether a plain clone will see it."""
    run = night("nightly", f"http://127.0.0.1:{http_port}/central.git")
    out = run.stdout.replace("\r", "")
    check(run.returncode == 0 and "pushed to http://127.0.0.1" in out and "HEAD names no branch" not in out,
          f"a push over http:// arrives, and a clone of it will see it: {run.returncode} {out}{run.stderr}")
    ours = subprocess.run(["git", "-C", os.path.join(work, "nightly"), "rev-parse", "main"], capture_output=True,
                          text=True).stdout.strip()
    theirs = subprocess.run(["git", "-C", os.path.join(repositories, "central.git"), "rev-parse", "main"],
                            capture_output=True, text=True).stdout.strip()
    check(ours and ours == theirs, "the central repository holds the version made")
    cloned = subprocess.run(["git", "clone", "-q", os.path.join(repositories, "central.git"),
                             os.path.join(work, "office")], capture_output=True, text=True)
    check(cloned.returncode == 0 and os.path.isdir(os.path.join(work, "office", address.replace(":", "_"))),
          "a plain clone of it holds the terminal's folder")

    run = night("elsewhere", f"http://127.0.0.1:{http_port}/plain.git")
    check(run.returncode == 0 and "git symbolic-ref HEAD refs/heads/main" in run.stdout,
          f"a repository whose HEAD names another branch: the line says what to run: {run.stdout}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--cli")
    parser.add_argument("--wine", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    cli = [*(["/usr/lib/wine/wine64"] if args.wine else []), os.path.abspath(args.cli or os.path.join(build, "velmora-cli"))]
    work = tempfile.mkdtemp(prefix="velmora-push-")
    started = []
    try:
        terminal, address = start_terminal(os.path.join(build, "terminal_sim"))
        started.append(terminal)
        with open(os.path.join(work, "fleet.txt"), "w") as f:
            f.write(address + "\n")
        repositories = os.path.join(work, "srv")
        for name, branch in (("central.git", "main"), ("plain.git", "master"), ("secure.git", "main")):
            subprocess.run(["git", "init", "-q", "--bare", "-b", branch, os.path.join(repositories, name)], check=True)
            subprocess.run(["git", "-C", os.path.join(repositories, name), "config", "http.receivepack", "true"],
                           check=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-keyout", os.path.join(work, "key.pem"), "-out",
                        os.path.join(work, "cert.pem")], check=True, capture_output=True)

        def server(*extra):
            process = subprocess.Popen([sys.executable, os.path.join(SUPPORT, "git_http_server.py"), repositories,
                                        *extra], stdout=subprocess.PIPE, text=True)
            started.append(process)
            return int(process.stdout.readline())

        http_port = server()
        https_port = server("--tls", os.path.join(work, "cert.pem"), os.path.join(work, "key.pem"))

        def night(root, remote):
            return subprocess.run([*cli, "backup", "--targets", "fleet.txt", "--into", root, "--push", remote,
                                   "--timeout", "20"], cwd=work, capture_output=True, text=True, timeout=600)

        if args.wine:
            # Wine's WinHTTP announces a chunked body with a Content-Length of 0 and never sends it, so a
            # push over http:// cannot arrive under Wine; on Windows, libgit2's own tests push this way.
            print("skipped under Wine: the push over http:// (Wine's WinHTTP sends no chunked body)")
        else:
            http_pushes(night, http_port, repositories, address, work)

        secret = "s3cr3t-pass"
        run = night("secure", f"https://velmora:{secret}@127.0.0.1:{https_port}/secure.git")
        said = run.stdout + run.stderr
        # Windows names the refusal in its own words (under Wine, none): the wording is checked on Linux.
        check(run.returncode == 4 and "cannot push to https://" in said and (args.wine or "certificate" in said.lower()),
              f"a self-signed certificate refuses the push, and says why: {run.returncode} {said}")
        check(secret not in said, "the password is never shown")
        refs = subprocess.run(["git", "-C", os.path.join(repositories, "secure.git"), "for-each-ref"],
                              capture_output=True, text=True).stdout
        check(refs == "", "nothing reached the server behind the certificate")
    finally:
        for process in started:
            process.kill()
            process.wait()
        if args.wine:
            subprocess.run(["/usr/lib/wine/wineserver", "-k"], stderr=subprocess.DEVNULL)
        shutil.rmtree(work, ignore_errors=True)
    return verdict("pushes over http:// and https:// end as they should")


if __name__ == "__main__":
    sys.exit(main())
