#!/usr/bin/env python3
"""Draws the Home Assistant add-on's pictures: icon.png (128x128, the store's list) and logo.png
(250x100, the add-on's page). Both show a hub: a centre node with spokes to the nodes around it.
Only the standard library: the shapes are measured by distance, so their edges are smooth, and the
PNG is written with zlib and struct. Angles come from square roots rather than sin and cos, whose
last digits may differ between C libraries, so that every machine draws the same pixels.

usage: icon.py OUTPUT_FOLDER      (the repository's root keeps the committed pictures)
"""
import math
import pathlib
import struct
import sys
import zlib

NIGHT = (0x1d, 0x3c, 0x5e)  # the disc behind the hub
SKY = (0xa8, 0xd8, 0xf5)  # the spokes and the nodes around
AMBER = (0xf6, 0xa5, 0x23)  # the hub itself
HALF_ROOT_3 = math.sqrt(3) / 2


def disc(cx, cy, radius):
    return lambda x, y: math.sqrt((x - cx) ** 2 + (y - cy) ** 2) - radius


def bar(ax, ay, bx, by, width):
    """A line from a to b with round ends."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def distance(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.sqrt((x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2) - width / 2

    return distance


def hub(cx, cy, spokes, spoke_width, node, centre):
    """The spokes from (cx, cy) to each (dx, dy) away, a node at each end and the hub on top."""
    layers = [(SKY, bar(cx, cy, cx + dx, cy + dy, spoke_width)) for dx, dy in spokes]
    layers += [(SKY, disc(cx + dx, cy + dy, node)) for dx, dy in spokes]
    layers += [(NIGHT, disc(cx, cy, centre + spoke_width)), (AMBER, disc(cx, cy, centre))]
    return layers


def hexagon(radius):
    """Six points around the origin, the first straight up."""
    across, down = radius * HALF_ROOT_3, radius / 2
    return [(0, -radius), (across, -down), (across, down), (0, radius), (-across, down),
            (-across, -down)]


def icon():
    layers = [(NIGHT, disc(64, 64, 62))] + hub(64, 64, hexagon(40), 5, 11, 17)
    return 128, 128, layers


def logo():
    """The hub with its spokes spread wide: two nodes above, two below and one at each side."""
    spokes = [(-90, 0), (90, 0), (-48, -30), (48, -30), (-48, 30), (48, 30)]
    return 250, 100, [(NIGHT, bar(50, 50, 200, 50, 96))] + hub(125, 50, spokes, 4, 10, 15)


def over(below, colour, alpha):
    """A colour at a coverage painted over an RGBA pixel (straight alpha)."""
    r, g, b, a = below
    out = alpha + a * (1 - alpha)
    if out == 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = [(c * alpha + d * a * (1 - alpha)) / out for c, d in zip(colour, (r, g, b))]
    return (*mix, out)


def pixels(width, height, layers):
    rows = []
    for y in range(height):
        row = bytearray([0])  # filter: none
        for x in range(width):
            pixel = (0.0, 0.0, 0.0, 0.0)
            for colour, distance in layers:
                coverage = max(0.0, min(1.0, 0.5 - distance(x + 0.5, y + 0.5)))
                if coverage > 0:
                    pixel = over(pixel, colour, coverage)
            r, g, b, a = pixel
            row += bytes((round(r), round(g), round(b), round(a * 255)))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, layers):
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels(width, height, layers), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    folder = pathlib.Path(sys.argv[1])
    for name, picture in (("icon.png", icon), ("logo.png", logo)):
        (folder / name).write_bytes(png(*picture()))


if __name__ == "__main__":
    main()
