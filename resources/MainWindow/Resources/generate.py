#!/usr/bin/env python3
"""Draws the editing panels' tool-button icons (white shapes that
createColoredIcon tints) at 1x and 2x pixel density, with the renderer of the
theme's widget images.

Run from anywhere: python3 resources/MainWindow/Resources/generate.py
"""
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Style"))
import generate as style  # noqa: E402

WHITE = (255, 255, 255, 255)


def tone_curve(x0, y0, x1, y1, steps=24):
    """An S-shaped tone curve from (x0, y0) to (x1, y1), y growing downwards."""
    points = []
    for i in range(steps + 1):
        t = i / steps
        s = t * t * (3 - 2 * t)
        points.append((x0 + (x1 - x0) * t, y0 + (y1 - y0) * s))
    return points


def reset_arrow(cx, cy, r):
    """A three-quarter circle turning anticlockwise with its arrow head."""
    arc = [(cx + r * math.cos(a), cy - r * math.sin(a))
           for a in [math.radians(90 + 12 * k) for k in range(0, 23)]]
    end = arc[-1]
    head = style.polygon([(end[0] - 2.2, end[1] - 0.6), (end[0] + 1.8, end[1] - 1.6), (end[0] + 0.4, end[1] + 2.2)])
    return style.union(style.stroke(arc, 1.3), head)


def main():
    frame = style.union(style.rect(1, 15, 15, 16), style.rect(1, 1, 2, 16))
    one_curve = style.stroke(tone_curve(2.5, 14, 14.5, 5), 1.4)
    style.render("../MainWindow/Resources/ResetCurve_16", (16, 16),
                 style.union(frame, one_curve, reset_arrow(11.5, 4.5, 3.0)), WHITE)

    two_curves = style.union(style.stroke(tone_curve(2.5, 14, 14.5, 7), 1.2),
                             style.stroke(tone_curve(2.5, 11, 14.5, 4), 1.2))
    style.render("../MainWindow/Resources/ResetCurves_16", (16, 16),
                 style.union(frame, two_curves, reset_arrow(6.5, 5.0, 3.0)), WHITE)

    # The tool bars' separator: one line, 2 x 16.
    style.render("../MainWindow/Resources/Separator_16", (2, 16), style.rect(0.5, 2, 1.5, 14), (255, 255, 255, 60))

    # The colour panel's white-balance tools: a pipette, and a half-filled
    # grey patch with the reset arrow.
    pipette = style.union(style.stroke([(2.5, 13.5), (9.5, 6.5)], 2.2),
                          style.polygon([(7.5, 5.0), (11.0, 8.5), (12.2, 7.3), (8.7, 3.8)]),
                          style.circle(12.0, 4.0, 2.6))
    style.render("../MainWindow/Resources/Pipette_16", (16, 16), pipette, WHITE)
    patch = style.union(style.stroke([(1.5, 6.5), (9.5, 6.5), (9.5, 14.5), (1.5, 14.5), (1.5, 6.5)], 1.2),
                        style.polygon([(1.5, 14.5), (9.5, 6.5), (9.5, 14.5)]))
    style.render("../MainWindow/Resources/ResetWB_16", (16, 16), style.union(patch, reset_arrow(11.5, 4.5, 3.0)), WHITE)


if __name__ == "__main__":
    main()
