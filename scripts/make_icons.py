#!/usr/bin/env python3
"""Draws the window icons (assets/logo/icon-<size>.png): a ring with a dot, the mark of the
capture volume, in the accent colour on transparency. Standard library only."""
import math
import struct
import sys
import zlib
from pathlib import Path


def png(size: int) -> bytes:
    rows = []
    c = (size - 1) / 2.0
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            r = math.hypot(x - c, y - c) / (size / 2.0)
            ring = 0.62 < r < 0.86
            dot = r < 0.30
            a = 255 if (ring or dot) else 0
            row += bytes((127, 148, 252, a)) if a else bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    raw = zlib.compress(b"".join(rows), 9)

    def chunk(tag: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", raw) + chunk(b"IEND", b"")


def main() -> None:
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "assets/logo")
    out.mkdir(parents=True, exist_ok=True)
    for size in (16, 32, 48, 128):
        (out / f"icon-{size}.png").write_bytes(png(size))


if __name__ == "__main__":
    main()
