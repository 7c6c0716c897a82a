#!/usr/bin/python3
"""A git server for the push tests: `git http-backend` (smart HTTP) behind a small CGI server on
127.0.0.1, over http:// or, with --tls CERT KEY, over https://. It serves the bare repositories under
ROOT and accepts pushes; with --login USER:PASSWORD, only from a client that gives that login (HTTP basic
authentication, as a company's git server asks for it). Prints its port, then serves until killed.

    tests/support/git_http_server.py ROOT [--tls CERT KEY] [--login USER:PASSWORD]
"""
import argparse
import base64
import http.server
import os
import ssl
import subprocess
import sys


class Backend(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = ""
    login = None

    def log_message(self, *args):
        pass

    def body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def serve(self):
        if self.login is not None:
            given = self.headers.get("Authorization", "")
            if given != "Basic " + base64.b64encode(self.login.encode()).decode():
                self.body()
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="git"')
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        path, _, query = self.path.partition("?")
        environment = dict(os.environ, GIT_PROJECT_ROOT=self.root, GIT_HTTP_EXPORT_ALL="1",
                           REQUEST_METHOD=self.command, PATH_INFO=path, QUERY_STRING=query,
                           CONTENT_TYPE=self.headers.get("Content-Type", ""), REMOTE_ADDR="127.0.0.1",
                           REMOTE_USER="velmora")
        data = self.body()
        environment["CONTENT_LENGTH"] = str(len(data))
        if self.headers.get("Content-Encoding") == "gzip":
            environment["HTTP_CONTENT_ENCODING"] = "gzip"
        output = subprocess.run(["git", "http-backend"], input=data, env=environment, capture_output=True).stdout
        head, _, payload = output.partition(b"\r\n\r\n")
        if not _:
            head, _, payload = output.partition(b"\n\n")
        status = 200
        headers = []
        for line in head.decode("latin-1").splitlines():
            name, _, value = line.partition(":")
            if name.lower() == "status":
                status = int(value.split()[0])
            elif name:
                headers.append((name, value.strip()))
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = serve
    do_POST = serve


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--login")
    args = parser.parse_args()
    Backend.root = os.path.abspath(args.root)
    Backend.login = args.login
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Backend)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*args.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
