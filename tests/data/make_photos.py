#!/usr/bin/python3
"""Writes the photo fixtures that need no ImageMagick: bitmaps and netpbm images, and hostile files whose
headers promise far more pixels than any photo has. Uses Pillow (package python3-pil) and zlib. The
files are committed; run this only to change one.
"""
import os
import struct
import zlib

from PIL import Image, ImageDraw

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "photos")
hostile = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hostile")
os.makedirs(hostile, exist_ok=True)


def face(mode, size):
    w, h = size
    image = Image.new("RGB", size, "#6fa8dc")
    draw = ImageDraw.Draw(image)
    draw.ellipse((w // 4, h // 6, w * 3 // 4, h * 5 // 6), fill="#f1c27d")
    draw.ellipse((w * 2 // 5 - 3, h * 2 // 5 - 3, w * 2 // 5 + 3, h * 2 // 5 + 3), fill="#222222")
    draw.ellipse((w * 3 // 5 - 3, h * 2 // 5 - 3, w * 3 // 5 + 3, h * 2 // 5 + 3), fill="#222222")
    return image.convert(mode)


face("1", (64, 48)).save(os.path.join(here, "bilevel_64x48.bmp"))       # 1 bit, black and white
face("L", (90, 60)).save(os.path.join(here, "gray_90x60.bmp"))          # 8 bits, the grey ramp
face("RGB", (90, 60)).convert("P", palette=Image.ADAPTIVE, colors=256).save(
    os.path.join(here, "palette8_90x60.bmp"))                            # 8 bits, a colour table


def bmp_v5(path, image):
    """A 24-bit bitmap with the 124-byte header and an alpha mask, as ImageMagick writes it: the mask
    means nothing at 24 bits, and the picture has no alpha channel."""
    width, height = image.size
    stride = (width * 3 + 3) & ~3
    rows = b"".join(
        b"".join(bytes(image.getpixel((x, y))[::-1]) for x in range(width)).ljust(stride, b"\0")
        for y in reversed(range(height)))
    info = struct.pack("<IiiHHIIiiII", 124, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    info += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)  # red, green, blue, alpha
    info += b"BGRs" + b"\0" * 36 + struct.pack("<III", 0, 0, 0) + struct.pack("<IIII", 4, 0, 0, 0)
    assert len(info) == 124
    with open(path, "wb") as out:
        out.write(b"BM" + struct.pack("<IHHI", 14 + 124 + len(rows), 0, 0, 14 + 124) + info + rows)


bmp_v5(os.path.join(here, "rgb_120x100_v5.bmp"), face("RGB", (120, 100)))
face("1", (64, 48)).save(os.path.join(here, "bilevel_64x48.pbm"))
face("L", (90, 60)).save(os.path.join(here, "gray_90x60.pgm"))
face("RGB", (90, 60)).save(os.path.join(here, "rgb_90x60.ppm"))


def png(path, width, height, bit_depth, colour_type, row_bytes):
    """A valid PNG of all-zero rows, compressed as it is written so that no huge buffer is ever held."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    compressor = zlib.compressobj(9)
    row = b"\0" * (row_bytes + 1)
    parts = []
    rows_per_step = max(1, (1 << 20) // len(row))
    left = height
    while left:
        step = min(left, rows_per_step)
        parts.append(compressor.compress(row * step))
        left -= step
    parts.append(compressor.flush())
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)))
        out.write(chunk(b"IDAT", b"".join(parts)))
        out.write(chunk(b"IEND", b""))


# A strip one pixel wide: enlarged to 600 wide it would be 600 x 60,000,000.
png(os.path.join(hostile, "strip_1x100000.png"), 1, 100000, 8, 2, 3)
# Ten million rows: the enlarged height does not fit in 32 bits of pixels.
png(os.path.join(hostile, "strip_1x10000000.png"), 1, 10000000, 1, 0, 1)
# 2.5 gigapixels of zeros in a small file.
png(os.path.join(hostile, "zeros_50000x50000.png"), 50000, 50000, 1, 0, 6250)
# A JPEG strip of 1 x 65000.
Image.new("L", (1, 65000), 128).save(os.path.join(hostile, "strip_1x65000.jpg"), quality=90)
# A large scan: 20 megapixels that compress to a few kilobytes.
Image.linear_gradient("L").resize((5000, 4000)).convert("RGB").save(os.path.join(here, "scan_5000x4000.png"))
