#!/usr/bin/env python3
"""Draws the main window's tool-bar images, 22 x 22 at 1x and 2x pixel
density: white shapes on transparency that the program tints (normal, active
and disabled alphas). Shapes and the sampler come from Style/generate.py.

Run from anywhere: python3 resources/MainWindow/Resources/generate_toolbar.py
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
SIZE = (22, 22)
LINE = 1.5


def render(name, shape):
    style.HERE = RESOURCES
    style.render("MainWindow/Resources/" + name, SIZE, shape, WHITE)


def minus(shape, *holes):
    return lambda x, y: shape(x, y) and not any(h(x, y) for h in holes)


def outline(x0, y0, x1, y1, w=LINE):
    return minus(rect(x0, y0, x1, y1), rect(x0 + w, y0 + w, x1 - w, y1 - w))


def ring(cx, cy, r, w=LINE):
    return minus(circle(cx, cy, r), circle(cx, cy, r - w))


def arc(cx, cy, r, start, end, steps=32):
    """Points of an arc, angles in degrees counter-clockwise, y pointing down."""
    return [(cx + r * math.cos(math.radians(a)), cy - r * math.sin(math.radians(a)))
            for a in (start + (end - start) * i / steps for i in range(steps + 1))]


def arrow_head(tip, direction, length=4.5, width=4.5):
    """A filled triangle whose tip points along direction (degrees, y down)."""
    a = math.radians(direction)
    dx, dy = math.cos(a), -math.sin(a)
    bx, by = tip[0] - dx * length, tip[1] - dy * length
    px, py = -dy * width / 2, dx * width / 2
    return polygon([tip, (bx + px, by + py), (bx - px, by - py)])


def curved_arrow(mirror):
    """An arrow bending back over the top: undo (to the left) or redo."""
    points = arc(11, 13, 6.5, 0, 180)
    if mirror:
        points = [(22 - x, y) for x, y in points]
    body = stroke(points[: len(points) - 3], LINE)
    end = points[-1]
    head = arrow_head((end[0], end[1] + 2.5), 270, 5, 6)
    return union(body, head)


def picture(x0, y0, x1, y1):
    """A framed landscape: mountains and a sun."""
    mountains = polygon([(x0 + 1.5, y1 - 1.5), (x0 + 6, y1 - 7), (x0 + 9, y1 - 4), (x0 + 12, y1 - 8.5),
                         (x1 - 1.5, y1 - 2.5), (x1 - 1.5, y1 - 1.5)])
    return union(outline(x0, y0, x1, y1), mountains, circle(x0 + 5, y0 + 4.5, 1.8))


def floppy():
    body = minus(polygon([(3, 3), (16, 3), (19, 6), (19, 19), (3, 19)]),
                 polygon([(4.5, 4.5), (15.4, 4.5), (17.5, 6.6), (17.5, 17.5), (4.5, 17.5)]))
    shutter = rect(7, 3, 14, 8)
    label = outline(6.5, 12, 15.5, 19)
    return union(body, shutter, label)


def magnifier(sign):
    glass = ring(9, 9, 6.5)
    handle = stroke([(13.8, 13.8), (19.5, 19.5)], 2.6)
    parts = [glass, handle, rect(6, 8.25, 12, 9.75)]
    if sign == "+":
        parts.append(rect(8.25, 6, 9.75, 12))
    return union(*parts)


def rotate(clockwise):
    square = outline(6.5, 9, 15.5, 18)
    points = arc(11, 11, 7.5, 160, 30) if clockwise else arc(11, 11, 7.5, 20, 150)
    bow = stroke(points[:-3], LINE)
    end = points[-1]
    head = arrow_head(end, -60 if clockwise else 240, 4.5, 5)
    return union(square, bow, head)


def flip(horizontal):
    def orient(points):
        return points if horizontal else [(y, x) for x, y in points]
    left = polygon(orient([(9, 5), (9, 17), (2.5, 17)]))
    right = minus(polygon(orient([(13, 5), (13, 17), (19.5, 17)])),
                  polygon(orient([(14.5, 10), (14.5, 15.5), (17, 15.5)])))
    dashes = [rect(*orient([10.25, y, 11.75, y + 2])) if horizontal else rect(y, 10.25, y + 2, 11.75)
              for y in (2, 6, 10, 14, 18)]
    return union(left, right, *dashes)


def gear():
    teeth = []
    for k in range(8):
        a = math.radians(k * 45 + 22.5)
        c, s = math.cos(a), math.sin(a)
        pts = []
        for (r, t) in ((6.0, -1.5), (9.3, -1.3), (9.3, 1.3), (6.0, 1.5)):
            pts.append((11 + r * c - t * s, 11 + r * s + t * c))
        teeth.append(polygon(pts))
    return minus(union(circle(11, 11, 7.2), *teeth), circle(11, 11, 3.0))


def main():
    render("New", union(picture(2, 4, 17, 17), rect(16.25, 13, 17.75, 21), rect(13, 16.25, 21, 17.75)))
    folder = minus(polygon([(2, 5), (8, 5), (10, 7), (20, 7), (20, 18), (2, 18)]),
                   polygon([(3.5, 9.5), (18.5, 9.5), (18.5, 16.5), (3.5, 16.5)]))
    render("OpenVUO", union(folder, rect(3.5, 7, 9, 8.5)))
    layers = union(stroke([(11, 10), (15, 12), (11, 14), (7, 12), (11, 10)], 1.2))
    render("SaveVUO", minus(union(floppy(), layers), rect(7, 12, 15, 12)))
    render("Save", floppy())
    pencil = union(polygon([(13, 21), (13.5, 18), (19.5, 12), (22, 14.5), (16, 20.5)]))
    render("SaveAs", union(minus(floppy(), polygon([(12, 22), (12, 17), (19.5, 10), (22, 10), (22, 22)])), pencil))
    box = minus(outline(3, 5, 17, 19), rect(9, 3, 19, 13))
    render("ExternalEditor", union(box, rect(4.5, 5, 8, 6.5), rect(15.5, 13, 17, 17.5), stroke([(9, 13), (17, 5)], 1.8),
                                   polygon([(12, 3), (19, 3), (19, 10)])))
    render("NextImage", union(polygon([(4, 4), (14, 11), (4, 18)]), rect(15.5, 4, 18, 18)))
    render("Batch", union(outline(2, 8, 14, 18), stroke([(5, 6), (16.25, 6), (16.25, 14)], LINE),
                          stroke([(8, 3), (19.25, 3), (19.25, 11)], LINE)))
    render("StopSeries", minus(rect(4, 4, 18, 18), rect(4, 4, 4, 4)))
    camera = minus(union(rect(2, 7, 20, 18), rect(7, 4.5, 14, 7.5)), circle(11, 12.5, 4.3))
    render("Camera", union(camera, circle(11, 12.5, 2.4)))
    render("Undo", curved_arrow(False))
    render("Redo", curved_arrow(True))
    one = lambda x: union(rect(x, 5, x + 1.8, 17), polygon([(x, 5), (x + 1.8, 5), (x - 1.6, 8), (x - 1.6, 6.5)]))
    render("Native", union(one(5.5), one(15), rect(10.1, 8, 11.9, 9.8), rect(10.1, 12.5, 11.9, 14.3)))
    corners = []
    for sx, sy in ((0, 0), (1, 0), (0, 1), (1, 1)):
        x = 3 if sx == 0 else 19
        y = 3 if sy == 0 else 19
        dx = 1 if sx == 0 else -1
        dy = 1 if sy == 0 else -1
        corners.append(stroke([(x + 6 * dx, y + 0.75 * dy), (x + 0.75 * dx, y + 0.75 * dy),
                               (x + 0.75 * dx, y + 6 * dy)], LINE))
    render("Fit", union(*corners, outline(8, 8, 14, 14, 1.2)))
    render("ZoomIn", magnifier("+"))
    render("ZoomOut", magnifier("-"))
    render("ShowNeutral", union(ring(11, 11, 8), minus(circle(11, 11, 8), rect(11, 0, 22, 22))))
    render("SplitView", union(outline(2, 4, 20, 18), rect(10.25, 2, 11.75, 20), rect(3.5, 5.5, 10.25, 16.5)))
    render("RotateRight", rotate(True))
    render("RotateLeft", rotate(False))
    render("FlipHorizontal", flip(True))
    render("FlipVertical", flip(False))
    render("Monitor", union(outline(2, 3, 20, 15.5), rect(10, 15.5, 12, 18.5), rect(6, 18.5, 16, 20)))
    render("Background", union(outline(2, 2, 14, 14), rect(8, 8, 20, 20)))
    render("Layout", union(outline(2, 3, 20, 19), rect(2, 6.5, 20, 8), rect(7.25, 8, 8.75, 19),
                           rect(13.25, 8, 14.75, 19)))
    render("Settings", gear())
    render("Info", union(minus(circle(11, 11, 9), circle(11, 11, 7.5)), circle(11, 6.8, 1.4),
                         rect(10.1, 9.3, 11.9, 16)))


if __name__ == "__main__":
    main()
