#!/usr/bin/env python3
"""Draws the images of the window and dialog frames at 1x and 2x pixel
density: the title-bar buttons, the message-box icons and the dock title-bar
button images. Shapes and the sampler come from Style/generate.py.

Run from anywhere: python3 resources/MainWindow/Resources/generate.py
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RESOURCES = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(RESOURCES, "Style"))
import generate as style  # noqa: E402

circle, rect, stroke, union = style.circle, style.rect, style.stroke, style.union


def render(path, size, shape, color):
    """Renders into resources/<path> (without suffix), 1x and @2x."""
    style.HERE = RESOURCES
    style.render(path, size, shape, color)


def minus(shape, *holes):
    return lambda x, y: shape(x, y) and not any(h(x, y) for h in holes)


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def arc(cx, cy, r, start, end, steps=24):
    """Points of an arc, angles in degrees, y pointing down."""
    return [(cx + r * math.cos(math.radians(a)), cy - r * math.sin(math.radians(a)))
            for a in (start + (end - start) * i / steps for i in range(steps + 1))]


TITLE = (255, 255, 255, 210)
WHITE = (255, 255, 255, 255)


def main():
    # Title-bar buttons: 9 x 13 boxes, the sign in the middle 9 x 9.
    render("MainWindow/Resources/Minimize_9", (9, 13), rect(1, 8, 8, 9.5), TITLE)
    box = union(rect(0.5, 2.5, 8.5, 4.5), rect(0.5, 2.5, 1.5, 10.5), rect(7.5, 2.5, 8.5, 10.5),
                rect(0.5, 9.5, 8.5, 10.5))
    render("MainWindow/Resources/Maximize_9", (9, 13), box, TITLE)
    back = union(rect(2.5, 2.5, 8.5, 3.5), rect(7.5, 2.5, 8.5, 8.5), rect(2.5, 2.5, 3.5, 4.5),
                 rect(6.5, 7.5, 8.5, 8.5))
    front = union(rect(0.5, 4.5, 6.5, 6.5), rect(0.5, 4.5, 1.5, 10.5), rect(5.5, 4.5, 6.5, 10.5),
                  rect(0.5, 9.5, 6.5, 10.5))
    render("MainWindow/Resources/Normal_9", (9, 13), union(back, front), TITLE)
    cross = union(stroke([(1, 2.5), (8, 9.5)], 1.5), stroke([(8, 2.5), (1, 9.5)], 1.5))
    render("MainWindow/Resources/Close_9", (9, 13), cross, TITLE)

    # Message-box icons: a disc with a white sign, 32 x 32.
    disc = circle(16, 16, 14.5)
    error_sign = union(stroke([(10.5, 10.5), (21.5, 21.5)], 3.2), stroke([(21.5, 10.5), (10.5, 21.5)], 3.2))
    render("MainWindow/Resources/Error_32", (32, 32), minus(disc, error_sign), (200, 48, 48, 255))
    info_sign = union(circle(16, 9.5, 2.2), rect(14.25, 13.5, 17.75, 24.5))
    render("MainWindow/Resources/Information_32", (32, 32), minus(disc, info_sign), (46, 116, 186, 255))
    question_sign = union(stroke(arc(16, 12, 5, 160, -90) + [(16, 19.5)], 3.0), circle(16, 24.2, 2.0))
    render("MainWindow/Resources/Question_32", (32, 32), minus(disc, question_sign), (46, 116, 186, 255))

    # Dock title-bar button: float the panel out (a frame with an arrow up and
    # to the right), or pin it back (a pin), 9 x 9.
    out = union(stroke([(4.5, 1.0), (1.0, 1.0), (1.0, 8.0), (8.0, 8.0), (8.0, 4.5)], 1.0),
                stroke([(4.0, 5.0), (8.0, 1.0)], 1.1), rect(5.5, 0.5, 8.5, 1.5), rect(7.5, 0.5, 8.5, 3.5))
    render("Style/QDockWidget/Floating", (9, 9), out, style.NORMAL)
    pin = union(rect(2.5, 0.5, 6.5, 1.5), rect(3.0, 1.5, 6.0, 4.5), rect(1.0, 4.5, 8.0, 5.5),
                rect(4.0, 5.5, 5.0, 8.8))
    render("Style/QDockWidget/Pin", (9, 9), pin, style.NORMAL)


if __name__ == "__main__":
    main()
