#!/usr/bin/env python3
"""Draws the images of the presets panel's tool bar and badges and the
program icon of the About dialog, at 1x and 2x pixel density. Shapes and the
sampler come from Style/generate.py; the tool-bar images are white and tinted
by the program, the program icon is drawn in its own colours.

Run from anywhere: python3 resources/MainWindow/Resources/generate_panels.py
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(RESOURCES, "Style"))
import generate as style  # noqa: E402

circle, rect, stroke, union, polygon = style.circle, style.rect, style.stroke, style.union, style.polygon
WHITE = (255, 255, 255, 255)


def render(path, size, shape, color=WHITE):
    style.HERE = RESOURCES
    style.render(path, size, shape, color)


def minus(shape, *holes):
    return lambda x, y: shape(x, y) and not any(h(x, y) for h in holes)


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rounded(x0, y0, x1, y1, r):
    return union(rect(x0 + r, y0, x1 - r, y1), rect(x0, y0 + r, x1, y1 - r),
                 circle(x0 + r, y0 + r, r), circle(x1 - r, y0 + r, r),
                 circle(x0 + r, y1 - r, r), circle(x1 - r, y1 - r, r))


def outline(x0, y0, x1, y1, w):
    return minus(rect(x0, y0, x1, y1), rect(x0 + w, y0 + w, x1 - w, y1 - w))


def arc_points(cx, cy, r, start, end, steps=32):
    return [(cx + r * math.cos(math.radians(a)), cy - r * math.sin(math.radians(a)))
            for a in (start + (end - start) * i / steps for i in range(steps + 1))]


def floppy(s):
    """A disk: body with a cut corner, the label slot and the shutter, in s x s."""
    k = s / 16.0
    body = polygon([(1.5 * k, 1.5 * k), (12 * k, 1.5 * k), (14.5 * k, 4 * k), (14.5 * k, 14.5 * k),
                    (1.5 * k, 14.5 * k)])
    shutter = rect(4.5 * k, 1.5 * k, 10.5 * k, 5.5 * k)
    label = rect(3.5 * k, 8.5 * k, 12.5 * k, 14.5 * k)
    return union(minus(body, shutter, label), rect(8 * k, 2.3 * k, 9.7 * k, 4.7 * k))


def person(s):
    k = s / 16.0
    head = circle(8 * k, 5 * k, 3.2 * k)
    shoulders = lambda x, y: y >= 9.5 * k and ((x - 8 * k) / (6 * k)) ** 2 + ((y - 15.5 * k) / (6 * k)) ** 2 <= 1
    return union(head, minus(shoulders, rect(0, 15 * k, s, s)))


def layered(path, size, layers, samples=4):
    """Several shapes in several colours, painted over each other."""
    width, height = size
    for scale, suffix in ((1, ""), (2, "@2x")):
        w, h = width * scale, height * scale
        rows = []
        for py in range(h):
            row = []
            for px in range(w):
                acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
                for shape, color in layers:
                    hits = 0
                    for sy in range(samples):
                        for sx in range(samples):
                            x = (px + (sx + 0.5) / samples) / scale
                            y = (py + (sy + 0.5) / samples) / scale
                            if shape(x, y):
                                hits += 1
                    if not hits:
                        continue
                    c = color(px / scale, py / scale) if callable(color) else color
                    a = c[3] / 255.0 * hits / (samples * samples)
                    for i in range(3):
                        acc[i] = c[i] * a + acc[i] * (1 - a)
                    acc[3] = a + acc[3] * (1 - a)
                alpha = acc[3]
                if alpha > 0:
                    row += [round(acc[0] / alpha), round(acc[1] / alpha), round(acc[2] / alpha), round(alpha * 255)]
                else:
                    row += [0, 0, 0, 0]
            rows.append(row)
        out = os.path.join(RESOURCES, path + suffix + ".png")
        style.write_png(out, w, h, rows)


def main():
    render("MainWindow/Resources/Add_16", (16, 16), union(rect(7, 2, 9, 14), rect(2, 7, 14, 9)))
    render("MainWindow/Resources/Save_16", (16, 16), floppy(16))
    render("MainWindow/Resources/Save_10", (10, 10), floppy(10))
    refresh = union(stroke(arc_points(8, 8.5, 5, 100, 350), 1.8),
                    polygon([(8.5, 0.8), (12.5, 3.6), (8.5, 6.4)]))
    render("MainWindow/Resources/Refresh_16", (16, 16), refresh)
    can = union(rect(2, 3, 14, 4.5), rect(6, 1.2, 10, 3),
                minus(polygon([(3.5, 5.5), (12.5, 5.5), (11.7, 15), (4.3, 15)]),
                      rect(5.9, 7, 7.1, 13.5), rect(8.9, 7, 10.1, 13.5)))
    render("MainWindow/Resources/Delete_16", (16, 16), can)
    house = union(minus(polygon([(8, 1.5), (15, 8), (13, 8), (13, 14.5), (3, 14.5), (3, 8), (1, 8)]),
                        rect(6.5, 9.5, 9.5, 14.5)))
    render("MainWindow/Resources/Home_16", (16, 16), house)
    render("MainWindow/Resources/User_16", (16, 16), person(16))
    render("MainWindow/Resources/User_10", (10, 10), person(10))
    picture = union(outline(1, 2.5, 15, 13.5, 1.2), polygon([(2.5, 12), (6.5, 6.5), (9.5, 10), (11, 8.5), (13.5, 12)]),
                    circle(11, 5.5, 1.4))
    render("MainWindow/Resources/Image_16", (16, 16), picture)

    # Program icon: a dark tile, a warm sun over a bright horizon and two
    # hills in the accent's shades, 96 x 96.
    def sky(x, y):
        t = y / 96.0
        return (int(40 + 150 * t), int(60 + 80 * t), int(110 - 40 * t), 255)

    tile = rounded(4, 4, 92, 92, 16)
    layered("MainWindow/Resources/IconWenda", (96, 96), [
        (tile, sky),
        (circle(48, 52, 20), (255, 214, 120, 255)),
        (ring(48, 52, 27, 2.5), (255, 214, 120, 140)),
        (lambda x, y: tile(x, y) and y > 60 + 10 * math.sin((x - 10) / 14.0), (186, 116, 46, 255)),
        (lambda x, y: tile(x, y) and y > 70 + 8 * math.sin((x + 30) / 11.0), (120, 70, 25, 255)),
        (ring(48, 48, 44, 1.2), (255, 255, 255, 60)),
    ])


if __name__ == "__main__":
    main()
