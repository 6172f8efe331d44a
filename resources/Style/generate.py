#!/usr/bin/env python3
"""Draws the widget images of the theme (arrows, handles, grips, marks) at
1x and 2x pixel density, and lists them with Style.css in resources/look.qrc.
The shapes are given in logical pixels and sampled 8 x 8 times per device
pixel, so both densities come out sharp.

Run from anywhere: python3 resources/Style/generate.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 8


def write_png(path, width, height, rgba_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def inside_polygon(x, y, points):
    result = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


def polygon(points):
    return lambda x, y: inside_polygon(x, y, points)


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def stroke(points, width):
    """A polyline of the given width with square-free (butt) joins."""
    half = width / 2.0

    def near(x, y):
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            dx, dy = bx - ax, by - ay
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
            px, py = ax + t * dx, ay + t * dy
            if (x - px) ** 2 + (y - py) ** 2 <= half * half:
                return True
        return False

    return near


def render(name, size, shape, color):
    width, height = size
    for scale, suffix in ((1, ""), (2, "@2x")):
        w, h = width * scale, height * scale
        rows = []
        for py in range(h):
            row = []
            for px in range(w):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        x = (px + (sx + 0.5) / SAMPLES) / scale
                        y = (py + (sy + 0.5) / SAMPLES) / scale
                        if shape(x, y):
                            hits += 1
                alpha = round(color[3] * hits / (SAMPLES * SAMPLES))
                row += [color[0], color[1], color[2], alpha]
            rows.append(row)
        path = os.path.join(HERE, name + suffix + ".png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_png(path, w, h, rows)


# White at the alphas of the theme's texts: text (170) and disabledText (50).
NORMAL = (255, 255, 255, 170)
HOVER = (255, 255, 255, 220)
DISABLED = (255, 255, 255, 50)


def triangle(direction, w, h, inset=0.0):
    """A filled triangle pointing in the direction, filling a w x h box."""
    if direction == "up":
        return polygon([(inset, h - inset), (w / 2, inset), (w - inset, h - inset)])
    if direction == "down":
        return polygon([(inset, inset), (w - inset, inset), (w / 2, h - inset)])
    if direction == "left":
        return polygon([(w - inset, inset), (w - inset, h - inset), (inset, h / 2)])
    return polygon([(inset, inset), (w - inset, h / 2), (inset, h - inset)])


def main():
    # Scroll-bar arrows: 8 x 8 boxes with a 7 x 4 (or 4 x 7) triangle centred.
    for d in ("up", "down", "left", "right"):
        if d in ("up", "down"):
            tri = triangle(d, 7, 4)
            shape = lambda x, y, tri=tri: tri(x - 0.5, y - 2)
        else:
            tri = triangle(d, 4, 7)
            shape = lambda x, y, tri=tri: tri(x - 2, y - 0.5)
        render("QScrollBar/" + d, (8, 8), shape, NORMAL)
        render("QScrollBar/" + d + "-hover", (8, 8), shape, HOVER)
        render("QScrollBar/" + d + "-disabled", (8, 8), shape, DISABLED)

    # Spin-box and combo-box arrows: 7 x 4.
    for d in ("up", "down"):
        render("QSpinBox/" + d, (7, 4), triangle(d, 7, 4), NORMAL)
        render("QSpinBox/" + d + "-hover", (7, 4), triangle(d, 7, 4), HOVER)
        render("QSpinBox/" + d + "-disabled", (7, 4), triangle(d, 7, 4), DISABLED)

    # Tool-bar handles: two columns (rows) of dots; separators: a 1-pixel line.
    dots_v = union(*[circle(cx, cy, 0.75) for cx in (1.5, 4.5) for cy in range(2, 16, 3)])
    render("QToolBar/handle", (6, 16), dots_v, NORMAL)
    dots_h = union(*[circle(cx, cy, 0.75) for cy in (1.5, 4.5) for cx in range(2, 16, 3)])
    render("QToolBar/handle-horizontal", (16, 6), dots_h, NORMAL)
    render("QToolBar/separator", (5, 16), rect(2, 1, 3, 15), (255, 255, 255, 60))
    render("QToolBar/separator-horizontal", (16, 5), rect(1, 2, 15, 3), (255, 255, 255, 60))
    # The arrow of a tool bar too narrow for its buttons.
    render("QToolBar/extension", (8, 8), union(stroke([(1.5, 1.5), (4, 4), (1.5, 6.5)], 1.2),
                                              stroke([(4.5, 1.5), (7, 4), (4.5, 6.5)], 1.2)), NORMAL)

    # Size grip: six dots in a triangle at the lower right corner.
    grip = union(*[circle(10 - 3.5 * i + 0.5, 10 - 3.5 * j + 0.5, 0.9)
                   for i in range(3) for j in range(3) if i + j <= 2])
    render("QSizeGrip/grip", (12, 12), grip, NORMAL)

    # Dock title-bar buttons: close (a cross) and float (two frames).
    cross = union(stroke([(1.5, 1.5), (8.5, 8.5)], 1.4), stroke([(8.5, 1.5), (1.5, 8.5)], 1.4))
    render("QDockWidget/close", (10, 10), cross, NORMAL)
    render("QDockWidget/close-hover", (10, 10), cross, HOVER)
    frame_back = stroke([(3.5, 3.0), (3.5, 0.5), (9.5, 0.5), (9.5, 6.5), (7.0, 6.5)], 1.0)
    frame_front = stroke([(0.5, 3.5), (6.5, 3.5), (6.5, 9.5), (0.5, 9.5), (0.5, 3.5)], 1.0)
    render("QDockWidget/float", (10, 10), union(frame_back, frame_front), NORMAL)
    render("QDockWidget/float-hover", (10, 10), union(frame_back, frame_front), HOVER)

    # Check mark and radio dot of the indicators, on canvases of the
    # indicator's 12 x 12 size: the style sheet stretches an image to it.
    check = stroke([(3.0, 6.2), (5.2, 8.4), (9.2, 3.6)], 1.6)
    render("QCheckBox/check", (12, 12), check, (255, 255, 255, 230))
    render("QCheckBox/check-disabled", (12, 12), check, DISABLED)
    render("QCheckBox/partial", (12, 12), rect(3, 5.25, 9, 6.75), (255, 255, 255, 230))
    render("QRadioButton/dot", (12, 12), circle(6, 6, 2.5), (255, 255, 255, 230))
    render("QRadioButton/dot-disabled", (12, 12), circle(6, 6, 2.5), DISABLED)

    # Menu marks: the arrow of a submenu.
    render("QMenu/submenu", (4, 7), triangle("right", 4, 7), NORMAL)


def write_qrc():
    images = []
    for root, _, names in os.walk(HERE):
        for name in names:
            if name.endswith(".png"):
                images.append(os.path.relpath(os.path.join(root, name), os.path.dirname(HERE)))
    lines = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '<qresource prefix="/">', "    <file>Style.css</file>"]
    lines += ["    <file>%s</file>" % path for path in sorted(images)]
    lines += ["</qresource>", "</RCC>", ""]
    with open(os.path.join(os.path.dirname(HERE), "look.qrc"), "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
    write_qrc()
