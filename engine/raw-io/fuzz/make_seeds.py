#!/usr/bin/env python3
"""Writes the seed inputs of the raw-io fuzz targets into corpus/: a few very small images of each
kind the decoders take, built byte by byte so that every seed is known and tiny (the sensor
images are the smallest the raw decoder accepts, 22 pixels a side or more). Run it again
after changing it; the files it writes are committed."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(folder, name, data):
    path = os.path.join(HERE, "corpus", folder, name)
    with open(path, "wb") as f:
        f.write(data)


# ---- PNG -----------------------------------------------------------------------------------------
def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, depth, colour_type, rows, extra=b""):
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)) +
            extra + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


# ---- JPEG: baseline, every block flat (one DC category 0 and an end of block each) ---------------
def jpeg_segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def flat_jpeg(width, height, components):
    out = b"\xFF\xD8"
    out += jpeg_segment(0xDB, b"\x00" + bytes([1] * 64))
    comps = b"".join(bytes([i + 1, 0x11, 0]) for i in range(components))
    out += jpeg_segment(0xC0, struct.pack(">BHHB", 8, height, width, components) + comps)
    one_code = bytes([1] + [0] * 15) + b"\x00"  # one code of length 1 for symbol 0
    out += jpeg_segment(0xC4, b"\x00" + one_code + b"\x10" + one_code)
    scan = b"".join(bytes([i + 1, 0x00]) for i in range(components))
    out += jpeg_segment(0xDA, bytes([components]) + scan + b"\x00\x3F\x00")
    blocks = ((width + 7) // 8) * ((height + 7) // 8) * components
    bits = "00" * blocks
    bits += "1" * (-len(bits) % 8)
    data = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
    data = data.replace(b"\xFF", b"\xFF\x00")
    return out + data + b"\xFF\xD9"


# ---- TIFF and DNG (little-endian) ----------------------------------------------------------------
TYPES = {1: "B", 2: "B", 3: "H", 4: "I", 5: "I", 7: "B", 10: "i", 12: "d"}


def entry(tag, kind, values):
    if kind == 2:
        values = list(values.encode() + b"\x00")
    fmt = TYPES[kind]
    count = len(values) // 2 if kind in (5, 10) else len(values)
    return (tag, kind, count, struct.pack("<" + fmt * len(values), *values))


def tiff(ifds, tail=b""):
    """ifds: lists of entries; IFD i+1 is a SubIFD of IFD 0 when tag 330 holds the marker -1.
    `tail` follows the directories; offsets in entries given as ('tail', n) point n bytes into it."""
    out = bytearray(b"II*\x00" + struct.pack("<I", 8))
    layout = []
    # Two passes: the first finds where the tail and every directory land.
    for _ in range(2):
        out = bytearray(b"II*\x00" + struct.pack("<I", 8))
        positions = []
        for entries in ifds:
            if len(out) % 2:
                out += b"\x00"
            positions.append(len(out))
            size = 2 + 12 * len(entries) + 4
            out += b"\x00" * size
            for e in entries:
                body = resolve(e, layout)[3]
                if len(body) > 4:
                    if len(out) % 2:
                        out += b"\x00"
                    out += body
        tail_at = len(out) + (len(out) % 2)
        layout = [positions, tail_at]
    out = bytearray(b"II*\x00" + struct.pack("<I", 8))
    for n, entries in enumerate(ifds):
        if len(out) % 2:
            out += b"\x00"
        at = len(out)
        out += struct.pack("<H", len(entries)) + b"\x00" * (12 * len(entries) + 4)
        for i, e in enumerate(sorted((resolve(e, layout) for e in entries), key=lambda e: e[0])):
            tag, kind, count, body = e
            p = at + 2 + 12 * i
            if len(body) <= 4:
                value = body.ljust(4, b"\x00")
            else:
                if len(out) % 2:
                    out += b"\x00"
                value = struct.pack("<I", len(out))
                out += body
            out[p:p + 12] = struct.pack("<HHI", tag, kind, count) + value
    if len(out) % 2:
        out += b"\x00"
    assert len(out) == layout[1], (len(out), layout[1])
    return bytes(out) + tail


def resolve(e, layout):
    tag, kind, count, body = e
    if isinstance(body, tuple):
        what, n = body
        if not layout:
            return (tag, kind, count, struct.pack("<I", 0))
        value = layout[1] + n if what == "tail" else layout[0][n]
        return (tag, kind, count, struct.pack("<I", value))
    return e


def at(tag, what, n):
    return (tag, 4, 1, (what, n))


def ramp16(width, height):
    return b"".join(struct.pack("<H", 1000 + (x + y) * 60000 // (width + height))
                    for y in range(height) for x in range(width))


def raw_entries(width, height, photometric, strip):
    return [entry(254, 4, [0]), entry(256, 4, [width]), entry(257, 4, [height]),
            entry(258, 3, [16]), entry(259, 3, [1]), entry(262, 3, [photometric]),
            at(273, "tail", strip), entry(277, 3, [1]), entry(278, 4, [height]),
            entry(279, 4, [width * height * 2]), entry(284, 3, [1]), entry(50717, 4, [65535])]


def dng_common(model):
    return [entry(271, 2, "Zavren"), entry(272, 2, model), entry(274, 3, [1]),
            entry(50706, 1, [1, 4, 0, 0]), entry(50708, 2, "Zavren " + model)]


def mono_dng():
    pixels = ramp16(32, 24)
    return tiff([raw_entries(32, 24, 34892, 0) + dng_common("Mono Seed")], pixels)


def cfa_dng():
    pixels = ramp16(32, 32)
    ifd = raw_entries(32, 32, 32803, 0) + dng_common("Bayer Seed") + [
        entry(33421, 3, [2, 2]), entry(33422, 1, [0, 1, 1, 2]),
        entry(50721, 10, [10000, 10000, 0, 10000, 0, 10000,
                          0, 10000, 10000, 10000, 0, 10000,
                          0, 10000, 0, 10000, 10000, 10000]),
        entry(50778, 3, [21]), entry(50728, 5, [1, 2, 1, 1, 1, 2])]
    return tiff([ifd], pixels)


def preview_dng():
    jpeg = flat_jpeg(16, 8, 3)
    ifd0 = [entry(254, 4, [1]), entry(256, 4, [16]), entry(257, 4, [8]), entry(258, 3, [8, 8, 8]),
            entry(259, 3, [7]), entry(262, 3, [6]), at(273, "tail", 0), entry(277, 3, [3]),
            entry(278, 4, [8]), entry(279, 4, [len(jpeg)]), at(330, "ifd", 1)] + \
        dng_common("Preview Seed")
    # The sensor strip would follow the preview; the file ends first.
    return tiff([ifd0, raw_entries(32, 24, 34892, len(jpeg))], jpeg)


def rgb_tiff():
    pixels = bytes((x * 60 + c * 20 + y * 30) % 256 for y in range(2) for x in range(3)
                   for c in range(3))
    ifd = [entry(256, 4, [3]), entry(257, 4, [2]), entry(258, 3, [8, 8, 8]), entry(259, 3, [1]),
           entry(262, 3, [2]), at(273, "tail", 0), entry(277, 3, [3]), entry(278, 4, [2]),
           entry(279, 4, [len(pixels)]), entry(284, 3, [1])]
    return tiff([ifd], pixels)


# ---- BMP and GIF ---------------------------------------------------------------------------------
def bmp():
    rows = [bytes([0, 0, 255, 0, 255, 0]) + b"\x00\x00", bytes([255, 0, 0, 255, 255, 255]) + b"\x00\x00"]
    pixels = b"".join(rows)
    header = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 54) + header + pixels


def gif():
    # 2 × 1, two colours, LZW minimum code size 2: clear, 0, 1, end.
    return (b"GIF89a" + struct.pack("<HHBBB", 2, 1, 0x80, 0, 0) + b"\xFF\x00\x00\x00\x00\xFF" +
            b"\x2C" + struct.pack("<HHHHB", 0, 0, 2, 1, 0) + b"\x02\x02\x44\x0A\x00\x3B")


if __name__ == "__main__":
    rgba_rows = [bytes([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0]),
                 bytes([10, 20, 30, 255, 200, 100, 50, 255, 0, 0, 0, 255])]
    write("image_decode", "rgba.png", png(3, 2, 8, 6, rgba_rows))
    deep_rows = [struct.pack(">6H", 0, 32768, 65535, 1000, 2000, 3000)] * 2
    write("image_decode", "deep_rgb16.png", png(2, 2, 16, 2, deep_rows))
    write("image_decode", "grey.jpg", flat_jpeg(8, 8, 1))
    write("image_decode", "colour.jpg", flat_jpeg(16, 8, 3))
    write("image_decode", "rgb.tif", rgb_tiff())
    write("image_decode", "tiny.bmp", bmp())
    write("image_decode", "two.gif", gif())
    write("raw_decode", "mono.dng", mono_dng())
    write("raw_decode", "bayer.dng", cfa_dng())
    write("raw_decode", "preview_only.dng", preview_dng())
