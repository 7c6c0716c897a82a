#!/usr/bin/python3
"""What a user would write instead of the tool's conversion: Pillow, one photo after another.

    pillow_reference.py LIST.csv OUTPUT

Reads the person list, opens each photo, enlarges it to 600 wide with Lanczos when it is narrower,
encodes it as JPEG at quality 75, and writes the registration file lines with the photo in base64.
"""
import base64
import csv
import io
import sys

from PIL import Image

BASEWIDTH = 600


def encode(path):
    with Image.open(path) as image:
        width, height = image.size
        if width < BASEWIDTH:
            image = image.resize((BASEWIDTH, int(height * (BASEWIDTH / width))), Image.LANCZOS)
        out = io.BytesIO()
        image.save(out, "JPEG", quality=75)
        return base64.b64encode(out.getvalue()).decode("ascii")


def main(list_path, output_path):
    with open(list_path, newline="", encoding="utf-8") as source, open(output_path, "w", newline="") as out:
        for row in csv.reader(source):
            if row[0] == "姓":
                continue
            row[9] = encode(row[9]) if row[9] else ""
            out.write(",".join(row) + "\r\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
