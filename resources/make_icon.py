#!/usr/bin/env python3
"""Draws the application icon (a box with a downward arrow) at eight sizes and writes
app.ico: every image PNG (Vista and later read PNG at any size; only Windows XP, which these
programs do not run on, wanted BMP), to keep the programs small. Run it to regenerate app.ico."""
import struct
import zlib
from pathlib import Path

SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
BOX = (0x2B, 0x6C, 0xB0, 0xFF)      # blue box
LID = (0x1D, 0x4E, 0x85, 0xFF)      # darker top band
ARROW = (0xFF, 0xC1, 0x07, 0xFF)    # amber arrow
CLEAR = (0, 0, 0, 0)


def pixel(x, y, n):
    """Colour at (x, y) of an n-by-n icon, y from the top; shapes in unit coordinates."""
    u, v = (x + 0.5) / n, (y + 0.5) / n
    if 0.42 <= u <= 0.58 and 0.06 <= v <= 0.52:
        return ARROW                                   # arrow shaft
    if 0.46 <= v <= 0.70 and abs(u - 0.5) <= (0.70 - v) * 0.9:
        return ARROW                                   # arrow head
    if 0.12 <= u <= 0.88 and 0.40 <= v <= 0.92:
        return LID if v <= 0.50 else BOX               # the box
    return CLEAR


def rgba_rows(n):
    return [[pixel(x, y, n) for x in range(n)] for y in range(n)]


def png_image(n):
    raw = b''.join(b'\0' + b''.join(bytes(p) for p in row) for row in rgba_rows(n))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', n, n, 8, 6, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    images = [png_image(n) for n in SIZES]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(SIZES, images):
        out += struct.pack('<BBBBHHII', n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    Path(__file__).with_name('app.ico').write_bytes(out + b''.join(images))


if __name__ == '__main__':
    main()
