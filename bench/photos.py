#!/usr/bin/python3
"""Person list conversion: this tool against a Pillow script and the codec floor, in one run.

    bench/photos.py [--build build] [--rounds 3]

Makes a set of 200 photos (100 of 480x640, 60 of 1200x1600, 40 of 599x800, JPEG quality 90, with
gradients, noise and shapes), then times as whole processes, each round in turn:
  ours    the person list panel's load and export without widgets (build/bench_load load)
  pillow  bench/pillow_reference.py: open, Lanczos to 600 wide when narrower, JPEG q75, base64
  floor   TurboJPEG decode and q75 encode of each photo, no resize, one thread (build/bench_load floor)
and prints wall time, CPU time and peak memory with their ratios (medians over the rounds). Then:
  - PSNR of this tool's JPEGs against those the tool made before with GraphicsMagick alone, and a check
    that sizes and colour spaces are the same;
  - velmora-cli convert on the list and on the list repeated ten times: wall time and peak memory;
  - each hostile photo in tests/data/hostile: time and peak memory to its image error;
  - a JSON object of 20,000 members read and written, against Python's json module, with the bytes compared.
"""
import argparse
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageStat

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = "姓,名,年齢,性別,電話番号,メールアドレス,住所,ホワイトリスト,ブラックリスト,画像パス,備考,ユーザID"


def make_photo(rng, width, height, path):
    image = Image.new("RGB", (width, height))
    draw = ImageDraw.Draw(image)
    top = tuple(rng.randrange(256) for _ in range(3))
    bottom = tuple(rng.randrange(256) for _ in range(3))
    for y in range(height):
        t = y / max(height - 1, 1)
        draw.line([(0, y), (width, y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    for _ in range(12):
        x0, y0 = rng.randrange(width), rng.randrange(height)
        x1, y1 = x0 + rng.randrange(width // 2 + 1), y0 + rng.randrange(height // 2 + 1)
        colour = tuple(rng.randrange(256) for _ in range(3))
        (draw.ellipse if rng.random() < 0.5 else draw.rectangle)([x0, y0, x1, y1], fill=colour)
    noise = Image.frombytes("L", (width, height), rng.randbytes(width * height)).filter(ImageFilter.GaussianBlur(0.6))
    image = Image.blend(image, Image.merge("RGB", (noise, noise, noise)), 0.18)
    image.save(path, "JPEG", quality=90)


def make_set(directory):
    rng = random.Random(2026)
    sizes = [(480, 640)] * 100 + [(1200, 1600)] * 60 + [(599, 800)] * 40
    paths = []
    for i, (w, h) in enumerate(sizes):
        path = os.path.join(directory, f"photo_{i:03d}.jpg")
        make_photo(rng, w, h, path)
        paths.append(path)
    return paths


def write_list(path, photos, times=1):
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(HEADER + "\r\n")
        n = 0
        for _ in range(times):
            for photo in photos:
                n += 1
                out.write(f"山田,太郎{n},35,男,0312345678,taro{n}@example.jp,東京都,,,{photo},,U{n:05d}\r\n")


def timed(command, cwd=None):
    """(wall s, cpu s, peak MB, stdout) of a whole process, from GNU time."""
    fmt = "%e %U %S %M"
    result = subprocess.run(["/usr/bin/time", "-f", fmt, *command], cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode not in (0, 1):
        raise SystemExit(f"{command} failed: {result.stderr[-2000:]}")
    wall, user, system, rss = result.stderr.strip().splitlines()[-1].split()
    return float(wall), float(user) + float(system), int(rss) / 1024, result.stdout


def psnr(a_path, b_path):
    with Image.open(a_path) as a, Image.open(b_path) as b:
        if a.size != b.size or a.mode != b.mode:
            return None, f"{a.size} {a.mode} vs {b.size} {b.mode}"
        diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
        mse = sum(ImageStat.Stat(diff).sum2) / (a.size[0] * a.size[1] * 3)
        return (99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)), None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    bench_load = os.path.join(build, "bench_load")
    cli = os.path.join(build, "velmora-cli")
    work = tempfile.mkdtemp(prefix="velmora-photos-")
    try:
        photos = make_set(work)
        photo_bytes = sum(os.path.getsize(p) for p in photos)
        list1 = os.path.join(work, "list.csv")
        list10 = os.path.join(work, "list10.csv")
        write_list(list1, photos)
        write_list(list10, photos, 10)
        print(f"photo set: {len(photos)} JPEGs, {photo_bytes / 1e6:.1f} MB; {os.cpu_count()} cores\n")

        runs = {"ours": [], "pillow": [], "floor": []}
        encoded = 0
        for _ in range(args.rounds):
            wall, cpu, rss, out = timed([bench_load, "load", list1, os.path.join(work, "ours.wds")])
            encoded = int(out.split()[3])
            runs["ours"].append((wall, cpu, rss))
            runs["pillow"].append(timed([sys.executable, os.path.join(HERE, "pillow_reference.py"), list1,
                                         os.path.join(work, "pillow.wds")])[:3])
            runs["floor"].append(timed([bench_load, "floor", list1])[:3])
        median = {k: tuple(statistics.median(r[i] for r in v) for i in range(3)) for k, v in runs.items()}
        print(f"{'':8} {'wall s':>8} {'CPU s':>8} {'peak MB':>8}")
        for name in ("ours", "pillow", "floor"):
            wall, cpu, rss = median[name]
            print(f"{name:8} {wall:8.2f} {cpu:8.2f} {rss:8.1f}")
        ours, pillow, floor = median["ours"], median["pillow"], median["floor"]
        print(f"\nwall: Pillow / ours = {pillow[0] / ours[0]:.2f}x faster (target >= 2x, aim 3x)")
        print(f"CPU:  ours / floor  = {ours[1] / floor[1]:.2f}x the codec floor (target <= 1.5x)")
        print(f"memory: peak {ours[2]:.1f} MB with {encoded / 1e6:.1f} MB of encoded photos held: "
              f"{ours[2] - encoded / 1e6:.1f} MB over them (target <= 60 MB)")

        # Quality: against what the tool made before, photo by photo.
        new_dir, old_dir = os.path.join(work, "new"), os.path.join(work, "old")
        os.makedirs(new_dir)
        os.makedirs(old_dir)
        subprocess.run([bench_load, "jpegs", list1, new_dir], check=True)
        subprocess.run([bench_load, "legacy", list1, old_dir], check=True)
        values, mismatches = [], []
        for i in range(1, len(photos) + 1):
            value, mismatch = psnr(os.path.join(new_dir, f"{i}.jpg"), os.path.join(old_dir, f"{i}.jpg"))
            if mismatch:
                mismatches.append(f"{i}: {mismatch}")
            else:
                values.append(value)
        print(f"\nPSNR against the former output: mean {statistics.mean(values):.1f} dB, "
              f"lowest {min(values):.1f} dB (target >= 40 dB); size or colour space differs: {len(mismatches)}")
        for mismatch in mismatches[:5]:
            print("  " + mismatch)

        # velmora-cli convert streams: its memory must not grow with the list.
        print("\nvelmora-cli convert:")
        for name, path, records in (("1x", list1, len(photos)), ("10x", list10, 10 * len(photos))):
            wall, cpu, rss, _ = timed([cli, "convert", path, "-o", os.path.join(work, f"cli_{name}.wds")], cwd=work)
            print(f"  {name:4} {records:5} records  wall {wall:6.2f} s  CPU {cpu:6.2f} s  peak {rss:6.1f} MB")

        print("\nhostile photos, one record each, to their image error:")
        hostile = os.path.join(HERE, "..", "tests", "data", "hostile")
        for name in sorted(os.listdir(hostile)):
            single = os.path.join(work, "hostile.csv")
            write_list(single, [os.path.abspath(os.path.join(hostile, name))])
            wall, cpu, rss, _ = timed([cli, "convert", single, "-o", os.path.join(work, "hostile.wds")], cwd=work)
            print(f"  {name:24} wall {wall:5.2f} s  peak {rss:6.1f} MB")

        # A configuration object of 20,000 members.
        document = {f"key_{i:05d}": (i if i % 3 else f"値{i}") for i in range(20000)}
        json_path = os.path.join(work, "wide.json")
        with open(json_path, "w") as f:
            json.dump(document, f)
        rounds = 20
        out = subprocess.run([bench_load, "json", json_path, str(rounds)], capture_output=True, text=True, check=True)
        ours_ms = float(out.stdout.split()[1])
        python_ms = float(subprocess.run(
            [sys.executable, "-c",
             "import json,sys,time\n"
             "t=open(sys.argv[1]).read()\n"
             "s=time.perf_counter()\n"
             f"for _ in range({rounds}): o=json.dumps(json.loads(t))\n"
             f"print((time.perf_counter()-s)*1000/{rounds})\n"
             "open(sys.argv[1]+'.py','w').write(o)", json_path],
            capture_output=True, text=True, check=True).stdout)
        same = open(json_path + ".out", "rb").read() == open(json_path + ".py", "rb").read()
        print(f"\nJSON object of 20,000 members, read and written: ours {ours_ms:.1f} ms, Python json "
              f"{python_ms:.1f} ms ({python_ms / ours_ms:.2f}x); bytes identical: {same}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
