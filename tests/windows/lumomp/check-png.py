#!/usr/bin/env python3
"""check-png.py FILE WIDTH HEIGHT [RGB_HEX]: FILE is a whole PNG (every chunk's CRC, the image
data inflates to the size its header gives) of WIDTH x HEIGHT pixels that shows a picture, not
one flat colour; with RGB_HEX, some of its pixels have that colour."""
import struct
import sys
import zlib


def main(path, width, height, colour=None):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            sys.exit(f"{path}: bad CRC in chunk {kind!r}")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    w, h, depth, colour_type = header[:4]
    if (w, h) != (width, height):
        sys.exit(f"{path}: {w}x{h} pixels, the window is {width}x{height}")
    if (depth, colour_type) != (8, 2):
        sys.exit(f"{path}: not 8-bit RGB")
    raw = zlib.decompress(idat)
    stride = w * 3 + 1
    if len(raw) != stride * h:
        sys.exit(f"{path}: image data of {len(raw)} bytes, want {stride * h}")
    pixels = {raw[y * stride + 1 + x * 3:y * stride + 4 + x * 3] for y in range(0, h, 2) for x in range(0, w, 2)}
    if len(pixels) < 8:
        sys.exit(f"{path}: {len(pixels)} colours: nothing was drawn")
    if colour:
        want = bytes.fromhex(colour)
        if not any(raw[y * stride + 1 + x * 3:y * stride + 4 + x * 3] == want for y in range(h) for x in range(w)):
            sys.exit(f"{path}: no pixel of colour {colour}")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] if len(sys.argv) > 4 else None)
