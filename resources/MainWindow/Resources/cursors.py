#!/usr/bin/env python3
"""Draws the image view's pipette cursor (white with a black outline, the tip
on the centre pixel, where the hot spot is) at 1x and 2x pixel density.

Run from anywhere: python3 resources/MainWindow/Resources/cursors.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "Style"))
import generate as style  # noqa: E402

SAMPLES = 4


def pipette(grow):
    """The pipette pointing down-left from the upper right to the centre (16, 16)
    of a 32 x 32 box; grow widens every part (the outline)."""
    tube = style.stroke([(16.5, 15.5), (23.0, 9.0)], 2.6 + 2 * grow)
    collar = style.stroke([(20.0, 8.0), (25.0, 13.0)], 1.6 + 2 * grow)
    bulb = style.circle(25.5, 6.5, 3.0 + grow)
    return style.union(tube, collar, bulb)


def main():
    outline, fill = pipette(1.0), pipette(0.0)
    for scale, suffix in ((1, ""), (2, "@2x")):
        size = 32 * scale
        rows = []
        for py in range(size):
            row = []
            for px in range(size):
                hits_outline = hits_fill = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        x = (px + (sx + 0.5) / SAMPLES) / scale
                        y = (py + (sy + 0.5) / SAMPLES) / scale
                        if fill(x, y):
                            hits_fill += 1
                        elif outline(x, y):
                            hits_outline += 1
                n = SAMPLES * SAMPLES
                alpha = round(255 * (hits_fill + hits_outline) / n)
                white = round(255 * hits_fill / max(1, hits_fill + hits_outline))
                row += [white, white, white, alpha]
            rows.append(row)
        style.write_png(os.path.join(HERE, "Pipette" + suffix + ".png"), size, size, rows)


if __name__ == "__main__":
    main()
