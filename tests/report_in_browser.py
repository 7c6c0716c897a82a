#!/usr/bin/python3
"""Writes a fleet's report from a ROOT made by several nights against stand-in terminals with faults,
and reads it in a real browser: Chromium, headless.

The fleet: a terminal that answers and gets a new logo and volume, one whose every value and logo is
hostile (markup, an event handler, a javascript: URL, HTML that calls itself a PNG), one that fails from
the second night on, and one that is never reached. The rendered pages (--dump-dom) must show each
terminal's state, worst first, the Japanese text decoded, and the hostile values as text: no script ran,
the titles are as written. A screenshot shows that the logos loaded.

    tests/report_in_browser.py BUILD_DIR [--screenshots DIR]

With --screenshots, the overview and a terminal's page are also kept as pictures in DIR (for the README).
"""
import base64
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from html.parser import HTMLParser

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from checks import check, verdict  # noqa: E402
from stand_ins import start_terminal  # noqa: E402

from PIL import Image  # noqa: E402

HOSTILE_SCRIPT = "<script>document.title='pwned'</script>"
HOSTILE_IMG = "\"><img src=x onerror=\"document.title='pwned'\">"
HOSTILE_URL = "javascript:document.title='pwned'"




def png(colour):
    out = io.BytesIO()
    Image.new("RGB", (64, 48), colour).save(out, "PNG")
    return out.getvalue()


class Dom(HTMLParser):
    """The rendered page as Chromium dumped it: its title, its table rows' cells, its elements."""

    def __init__(self, text):
        super().__init__()
        self.title, self.rows, self.tags, self.text = "", [], [], []
        self._in_title = False
        self._cell = None
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        self.tags.append((tag, dict(attrs)))
        if tag == "title":
            self._in_title = True
        elif tag == "tr":
            self.rows.append([])
        elif tag in ("td", "th"):
            self._cell = ""

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        elif tag in ("td", "th") and self._cell is not None:
            self.rows[-1].append(self._cell.strip())
            self._cell = None

    def handle_data(self, data):
        self.text.append(data)
        if self._in_title:
            self.title += data
        if self._cell is not None:
            self._cell += data


def main():
    build = os.path.abspath(sys.argv[1])
    keep = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--screenshots" else None
    cli = os.path.join(build, "velmora-cli")
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("FAIL: Chromium is not installed (scripts/setup-debian.sh installs it)")
        return 1
    work = tempfile.mkdtemp(prefix="velmora-report-")
    terminals = []

    def run(*arguments, expect=None):
        result = subprocess.run([cli, *arguments], cwd=work, capture_output=True, text=True, timeout=300)
        if expect is not None and result.returncode != expect:
            raise SystemExit(f"{arguments}: exit {result.returncode}\n{result.stdout}{result.stderr}")
        return result

    def browse(page, *how):
        result = subprocess.run([chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 f"--user-data-dir={work}/chromium", "--allow-file-access-from-files", *how,
                                 "file://" + os.path.join(work, page)],
                                capture_output=True, text=True, timeout=120)
        return result.stdout

    def set_terminal(address, change):
        """Puts values into a stand-in the way a user would: a backup, edited, applied back."""
        folder = os.path.join(work, "seed-" + address.replace(":", "_"))
        shutil.rmtree(folder, ignore_errors=True)
        run("backup", address, "--dir", folder, expect=0)
        change(folder)
        run("apply", address, "--dir", folder, expect=0)

    def edit(folder, name, change):
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8") as f:
            value = json.load(f)
        change(value)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(value, f, ensure_ascii=False)

    def logo(folder, picture):
        edit(folder, "StartupLogo.json", lambda v: v.setdefault("data", {}).__setitem__(
            "image", base64.b64encode(picture).decode()))

    try:
        sim = os.path.join(build, "terminal_sim")
        for faults in ((), (), ()):
            process, address = start_terminal(sim, *faults)
            terminals.append((process, address))
        good, hostile, failing = (address for _, address in terminals)
        never = "127.0.0.1:1"
        red, blue = png((220, 20, 20)), png((20, 20, 220))

        def make_hostile(folder):
            edit(folder, "ui.json", lambda v: v.update(
                title=HOSTILE_SCRIPT, welcome_text=HOSTILE_IMG, help_url=HOSTILE_URL))
            logo(folder, b"<html><body><script>document.title='pwned'</script></body></html>" + b" " * 80)

        set_terminal(good, lambda folder: logo(folder, red))
        set_terminal(hostile, make_hostile)
        with open(os.path.join(work, "fleet.txt"), "w", encoding="utf-8") as f:
            f.write(f"{good}  # 正面玄関\n{hostile}  # {HOSTILE_SCRIPT}\n{failing}  # 通用口\n{never}\n")
        night = ("backup", "--targets", "fleet.txt", "--into", "nightly", "--timeout", "2")
        run(*night)                                  # night 1: the failing one still answers
        run("backup", good, "--dir", "golden", expect=0)
        process, _ = terminals[2]
        process.kill()                               # from night 2 on, it does not answer
        process.wait()
        set_terminal(good, lambda folder: logo(folder, blue))
        run(*night)                                  # night 2: a new logo
        set_terminal(good, lambda folder: edit(folder, "ui.json", lambda v: v.update(welcome_text="マスクを着用してください")))
        result = run(*night, "--report", "after-night")  # night 3: a new greeting, and the report after it
        check("report: 4 terminal(s)" in result.stdout and
              os.path.exists(os.path.join(work, "after-night", "index.html")),
              f"the night wrote its report: {result.stdout}{result.stderr}")

        # The report, written whole; a report that fails leaves it as it was.
        result = run("report", "--into", "nightly", "--out", "report", "--template", "golden", expect=0)
        print(result.stdout.strip())
        index_bytes = open(os.path.join(work, "report", "index.html"), "rb").read()
        failed = run("report", "--into", "nightly", "--out", "report", "--template", "no-such-backup")
        check(failed.returncode == 2, f"a report that cannot be written exits 2: {failed.returncode} {failed.stderr}")
        check(open(os.path.join(work, "report", "index.html"), "rb").read() == index_bytes,
              "a report that failed left the last one as it was")
        check(not [n for n in os.listdir(work) if n.startswith("report.")], "no half-written report is left")
        check("Content-Security-Policy" in index_bytes.decode() and "script-src" not in index_bytes.decode(),
              "the pages carry a policy that allows no script")

        # The overview, as the browser renders it.
        overview = Dom(browse("report/index.html", "--dump-dom"))
        check(overview.title == "Velmora 端末の状態", f"the overview's title: {overview.title!r}")
        rows = [row for row in overview.rows if row and row[0] != "状態"]
        states = [(row[0], row[2]) for row in rows]
        check(states == [("失敗中（2回連続）", failing), ("未バックアップ", never), ("正常", good), ("正常", hostile)],
              f"the terminals, worst first: {states}")
        names = {row[2]: row[1] for row in rows}
        check(names.get(good) == "正面玄関" and names.get(hostile) == HOSTILE_SCRIPT,
              f"the names, decoded and shown as text: {names}")
        check(any("HTTP" in cell or "connect" in cell.lower() for cell in rows[0]),
              f"the failing terminal's reason is shown: {rows[0]}")
        template = {row[2]: row[-1] for row in rows}
        check(template.get(good) == "2件の違い" and template.get(never) == "—",
              f"the template column: {template}")
        check(not any(tag == "script" for tag, _ in overview.tags), "no script element on the overview")

        # The hostile terminal's page: its values are text, and nothing of theirs ran.
        page = "report/t/" + hostile.replace(":", "_") + ".html"
        dom = Dom(browse(page, "--dump-dom"))
        check(dom.title == f"{HOSTILE_SCRIPT}（{hostile}） — Velmora", f"the hostile page's title: {dom.title!r}")
        text = "".join(dom.text)
        check(HOSTILE_SCRIPT in text and HOSTILE_URL in text,
              "the hostile values are shown as text")
        check(not any(tag in ("script", "iframe", "object", "embed") for tag, _ in dom.tags),
              "no script, frame or object element")
        check(not any(tag == "img" and attrs.get("src") == "x" for tag, attrs in dom.tags),
              "the value that closes an attribute made no element")
        check(not any(tag == "a" and attrs.get("href", "").startswith("javascript:") for tag, attrs in dom.tags),
              "no link from a value")
        shown = [attrs.get("src", "") for tag, attrs in dom.tags if tag == "img"]
        pngs = all(open(os.path.join(work, "report", src[3:]), "rb").read(8) == b"\x89PNG\r\n\x1a\n" for src in shown)
        check("画像ではありません" in text and pngs,
              f"HTML that calls itself a PNG is told in words, never shown as a picture: {shown}")

        # The failing terminal's page: the nights it failed, after the version that last changed it.
        dom = Dom(browse("report/t/" + failing.replace(":", "_") + ".html", "--dump-dom"))
        nights = [tag for tag, _ in dom.tags if tag == "li"]
        check(len(nights) == 2 and "より後の失敗" in "".join(dom.text),
              f"the failing terminal's page lists its two failed nights: {len(nights)}")

        # The good terminal's page: its versions newest first, the greeting decoded, both logos loaded.
        page = "report/t/" + good.replace(":", "_") + ".html"
        dom = Dom(browse(page, "--dump-dom"))
        text = "".join(dom.text)
        check("マスクを着用してください" in text, "the new greeting is shown decoded")
        versions = text[text.find("この端末を変えたバージョン"):]
        check(0 <= versions.find("/welcome_text") < versions.find("/data/image"),
              "the versions are newest first: the greeting (night 3) before the logo (night 2)")
        images = [attrs.get("src") for tag, attrs in dom.tags if tag == "img"]
        check(len(images) >= 2 and all(src and src.startswith("../img/") and src.endswith(".png") for src in images),
              f"the logos are the report's own files, typed by their bytes: {images}")
        check(len(images) >= 3 and len(set(images)) == 2, f"the red logo, wherever it is shown, is one file: {images}")
        referenced = set()
        for name in os.listdir(os.path.join(work, "report", "t")):
            with open(os.path.join(work, "report", "t", name), encoding="utf-8") as f:
                referenced |= set(re.findall(r'src="\.\./(img/[0-9a-f]+\.png)"', f.read()))
        pictures = {"img/" + name for name in os.listdir(os.path.join(work, "report", "img"))}
        check(pictures == referenced, f"each picture is written once, and only those shown: {pictures} for {referenced}")
        shot = os.path.join(work, "good.png")
        browse(page, f"--screenshot={shot}", "--window-size=1200,2400", "--hide-scrollbars")
        colours = Image.open(shot).convert("RGB").getcolors(1 << 24) or []
        seen = {colour for count, colour in colours if count >= 64 * 48 // 2}
        check((220, 20, 20) in seen and (20, 20, 220) in seen,
              "the logo before and after loaded: red and blue are on the screen")
        # On a phone (390 px) and a desktop (1280 px), nothing runs past the right edge: the overview's rows
        # fold into cards and a terminal's tables scroll inside the page. The page is shown in a frame of
        # that width whose scroll bars are not hidden: the frame's bottom and right edges must stay blank,
        # for a page wider than its frame would get a scroll bar there.
        for width in (390, 1280):
            for shown_page in ("report/index.html", page):
                frame = os.path.join(work, f"frame-{width}.html")
                with open(frame, "w", encoding="utf-8") as f:
                    f.write(f'<!DOCTYPE html><html><body style="margin:0;background:#fff">'
                            f'<iframe src="{shown_page}" width="{width}" height="7000" '
                            f'style="border:0;display:block"></iframe></body></html>')
                shot = os.path.join(work, f"width-{width}.png")
                subprocess.run([chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                f"--user-data-dir={work}/chromium", "--allow-file-access-from-files",
                                f"--screenshot={shot}", f"--window-size={width + 40},7040", "file://" + frame],
                               capture_output=True, text=True, timeout=120)
                picture = Image.open(shot).convert("RGB")
                bottom = {picture.getpixel((x, y)) for x in range(0, width, 2) for y in range(7000 - 20, 7000)}
                right = {picture.getpixel((x, y)) for x in range(width - 4, width) for y in range(0, 7000, 2)}
                check(bottom == {(255, 255, 255)} and right == {(255, 255, 255)},
                      f"{shown_page} at {width} px: nothing is cut off, nothing scrolls sideways "
                      f"(bottom {sorted(bottom)[:3]}, right {sorted(right)[:3]})")
                if keep:
                    name = "overview" if shown_page.endswith("index.html") else "terminal"
                    picture.crop((0, 0, width, 2400)).save(os.path.join(keep, f"report-{name}-{width}.png"))
        if keep:
            browse("report/index.html", f"--screenshot={keep}/report-overview.png", "--window-size=1280,640",
                   "--hide-scrollbars")
            browse(page, f"--screenshot={keep}/report-terminal.png", "--window-size=1100,1000", "--hide-scrollbars")
    finally:
        for process, _ in terminals:
            process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)

    return verdict("the report reads right in Chromium")


if __name__ == "__main__":
    sys.exit(main())
