#!/usr/bin/env bash
# Regenerates the photo fixtures with ImageMagick (package imagemagick). The files are committed, so
# the tests do not need this script or ImageMagick; run it only to change a fixture.
set -euo pipefail
cd "$(dirname "$0")/photos"

# face WIDTH HEIGHT OUTPUT OPTIONS...: a simple face on a coloured background
face() {
    local w=$1 h=$2 out=$3
    shift 3
    convert -size "${w}x${h}" xc:'#6fa8dc' -fill '#f1c27d' \
        -draw "ellipse $((w/2)),$((h/2)) $((w/4)),$((h/3)) 0,360" -fill '#222222' \
        -draw "circle $((w*2/5)),$((h*2/5)) $((w*2/5+w/40+1)),$((h*2/5))" \
        -draw "circle $((w*3/5)),$((h*2/5)) $((w*3/5+w/40+1)),$((h*2/5))" -strip -alpha off "$@" "$out"
}

face 300 400 rgb_300x400.jpg -quality 90
face 599 599 rgb_599x599.png -depth 8 -define png:color-type=2
face 599 1000 rgb_599x1000.jpg -quality 90
face 800 600 rgb_800x600_comment.jpg -set comment "secret-comment" -quality 90
face 400 300 gray_400x300.jpg -colorspace Gray -quality 90
face 200 200 cmyk_200x200.jpg -colorspace CMYK -quality 90
face 120 100 bmp3:rgb_120x100.bmp -type TrueColor
face 120 100 rgb_120x100.tif -depth 8 -compress lzw
face 120 100 rgb_120x100.webp -quality 90
face 64 64 bilevel_64x64.png -monochrome -define png:bit-depth=1 -define png:color-type=0
face 100 100 rgba_100x100.png -depth 8 -alpha set -channel A -evaluate set 60% +channel -define png:color-type=6
face 100 100 png8:palette_100x100.png -colors 16
face 100 100 gray16_100x100.png -colorspace Gray -depth 16 -define png:bit-depth=16 -define png:color-type=0
face 100 100 palette_100x100.gif -colors 32
face 100 100 bmp3:palette_100x100.bmp -colors 16 -type Palette
face 100 100 rgb16_100x100.tif -depth 16 -compress lzw
# ImageMagick cannot write floating-point TIFF here: a minimal one, 32-bit float grey, written by hand.
python3 - <<'PY'
import struct
w, h = 40, 30
pixels = b''.join(struct.pack('<f', (x + y) / (w + h)) for y in range(h) for x in range(w))
entries = [  # tag, type, count, value
    (256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, 32), (259, 3, 1, 1), (262, 3, 1, 1),
    (273, 4, 1, 8), (277, 3, 1, 1), (278, 3, 1, h), (279, 4, 1, len(pixels)), (284, 3, 1, 1), (339, 3, 1, 3),
]
ifd_offset = 8 + len(pixels)
ifd = struct.pack('<H', len(entries))
for tag, kind, count, value in entries:
    ifd += struct.pack('<HHI', tag, kind, count) + (struct.pack('<HH', value, 0) if kind == 3 else struct.pack('<I', value))
ifd += struct.pack('<I', 0)
with open('float_40x30.tif', 'wb') as out:
    out.write(b'II*\0' + struct.pack('<I', ifd_offset) + pixels + ifd)
PY
head -c 1500 rgb_300x400.jpg > truncated.jpg
printf 'name,photo\nnot,an image\n' > not_an_image.txt
printf '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10"/></svg>\n' > drawing.svg

