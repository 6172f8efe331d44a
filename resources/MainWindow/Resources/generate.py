#!/usr/bin/env python3
"""Draws the images of the window and dialog frames and of the editing panels
at 1x and 2x pixel density: the title-bar buttons, the message-box icons, the
dock title-bar button images and the panels' tool-button icons (white shapes
that createColoredIcon tints). Shapes and the sampler come from Style/generate.py.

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


def render_layers(path, size, layers):
    """Like render, with several (shape, colour) layers painted in order."""
    width, height = size
    n = style.SAMPLES
    for scale, suffix in ((1, ""), (2, "@2x")):
        w, h = width * scale, height * scale
        rows = []
        for py in range(h):
            row = []
            for px in range(w):
                r = g = b = a = 0.0
                for shape, color in layers:
                    hits = sum(1 for sy in range(n) for sx in range(n)
                               if shape((px + (sx + 0.5) / n) / scale, (py + (sy + 0.5) / n) / scale))
                    alpha = color[3] / 255.0 * hits / (n * n)
                    # "over" compositing in premultiplied terms
                    r = color[0] * alpha + r * (1 - alpha)
                    g = color[1] * alpha + g * (1 - alpha)
                    b = color[2] * alpha + b * (1 - alpha)
                    a = alpha + a * (1 - alpha)
                if a > 0:
                    row += [round(r / a), round(g / a), round(b / a), round(a * 255)]
                else:
                    row += [0, 0, 0, 0]
            rows.append(row)
        out = os.path.join(RESOURCES, path + suffix + ".png")
        style.write_png(out, w, h, rows)


def arc(cx, cy, r, start, end, steps=24):
    """Points of an arc, angles in degrees, y pointing down."""
    return [(cx + r * math.cos(math.radians(a)), cy - r * math.sin(math.radians(a)))
            for a in (start + (end - start) * i / steps for i in range(steps + 1))]


TITLE = (255, 255, 255, 210)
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
    render_layers("MainWindow/Resources/Error_32", (32, 32), [(disc, (200, 48, 48, 255)), (error_sign, WHITE)])
    info_sign = union(circle(16, 9.5, 2.2), rect(14.25, 13.5, 17.75, 24.5))
    render_layers("MainWindow/Resources/Information_32", (32, 32), [(disc, (46, 116, 186, 255)), (info_sign, WHITE)])
    question_sign = union(stroke(arc(16, 12, 5, 160, -90) + [(16, 19.5)], 3.0), circle(16, 24.2, 2.0))
    render_layers("MainWindow/Resources/Question_32", (32, 32), [(disc, (46, 116, 186, 255)), (question_sign, WHITE)])

    # Dock title-bar button: float the panel out (a frame with an arrow up and
    # to the right), or pin it back (a pin), 9 x 9.
    out = union(stroke([(4.5, 1.0), (1.0, 1.0), (1.0, 8.0), (8.0, 8.0), (8.0, 4.5)], 1.0),
                stroke([(4.0, 5.0), (8.0, 1.0)], 1.1), rect(5.5, 0.5, 8.5, 1.5), rect(7.5, 0.5, 8.5, 3.5))
    render("Style/QDockWidget/Floating", (9, 9), out, style.NORMAL)
    pin = union(rect(2.5, 0.5, 6.5, 1.5), rect(3.0, 1.5, 6.0, 4.5), rect(1.0, 4.5, 8.0, 5.5),
                rect(4.0, 5.5, 5.0, 8.8))
    render("Style/QDockWidget/Pin", (9, 9), pin, style.NORMAL)

    # Curve reset buttons of the editing panels, 16 x 16.
    frame = union(rect(1, 15, 15, 16), rect(1, 1, 2, 16))
    one_curve = stroke(tone_curve(2.5, 14, 14.5, 5), 1.4)
    render("MainWindow/Resources/ResetCurve_16", (16, 16), union(frame, one_curve, reset_arrow(11.5, 4.5, 3.0)), WHITE)
    two_curves = union(stroke(tone_curve(2.5, 14, 14.5, 7), 1.2), stroke(tone_curve(2.5, 11, 14.5, 4), 1.2))
    render("MainWindow/Resources/ResetCurves_16", (16, 16), union(frame, two_curves, reset_arrow(6.5, 5.0, 3.0)), WHITE)

    # The tool bars' separator: one line, 2 x 16.
    render("MainWindow/Resources/Separator_16", (2, 16), rect(0.5, 2, 1.5, 14), (255, 255, 255, 60))

    # The colour panel's white-balance tools: a pipette, and a half-filled
    # grey patch with the reset arrow.
    pipette = style.union(style.stroke([(2.5, 13.5), (9.5, 6.5)], 2.2),
                          style.polygon([(7.5, 5.0), (11.0, 8.5), (12.2, 7.3), (8.7, 3.8)]),
                          style.circle(12.0, 4.0, 2.6))
    render("MainWindow/Resources/Pipette_16", (16, 16), pipette, WHITE)
    patch = style.union(style.stroke([(1.5, 6.5), (9.5, 6.5), (9.5, 14.5), (1.5, 14.5), (1.5, 6.5)], 1.2),
                        style.polygon([(1.5, 14.5), (9.5, 6.5), (9.5, 14.5)]))
    render("MainWindow/Resources/ResetWB_16", (16, 16), style.union(patch, reset_arrow(11.5, 4.5, 3.0)), WHITE)


    # The masks panel: new, duplicate, invert, clear, remove, overlay, the four
    # tools and the colour-limited auto mask.
    render("MainWindow/Resources/Add_16", (16, 16),
                 style.union(style.rect(7, 2, 9, 14), style.rect(2, 7, 14, 9)), WHITE)
    sheet = lambda x0, y0: style.stroke([(x0, y0), (x0 + 8, y0), (x0 + 8, y0 + 9), (x0, y0 + 9), (x0, y0)], 1.2)
    render("MainWindow/Resources/Copy_16", (16, 16),
                 style.union(sheet(2.5, 2.5), style.rect(8, 6, 14, 14.2),
                             style.stroke([(5.5, 5.5), (13.5, 5.5)], 1.0)), WHITE)
    half_disc = lambda x, y: (x - 8) ** 2 + (y - 8) ** 2 <= 36 and x < 8
    ring = lambda x, y: 30 <= (x - 8) ** 2 + (y - 8) ** 2 <= 42.25
    render("MainWindow/Resources/Invert_16", (16, 16), style.union(half_disc, ring), WHITE)
    arc = [(8 + 5.5 * math.cos(math.radians(a)), 8 - 5.5 * math.sin(math.radians(a))) for a in range(60, 391, 15)]
    end = arc[-1]
    head = style.polygon([(end[0] - 3.2, end[1] - 1.5), (end[0] + 1.6, end[1] - 3.2), (end[0] + 1.2, end[1] + 1.6)])
    render("MainWindow/Resources/Refresh_16", (16, 16), style.union(style.stroke(arc, 1.5), head), WHITE)
    render("MainWindow/Resources/Delete_16", (16, 16),
                 style.union(style.stroke([(3.5, 3.5), (12.5, 12.5)], 2.0),
                             style.stroke([(12.5, 3.5), (3.5, 12.5)], 2.0)), WHITE)
    eye = lambda x, y: abs(y - 8) <= 5.0 * (1 - ((x - 8) / 7.0) ** 2) if abs(x - 8) < 7 else False
    eye_rim = lambda x, y: eye(x, y) and not (abs(y - 8) <= 3.6 * (1 - ((x - 8) / 5.6) ** 2) if abs(x - 8) < 5.6 else False)
    render("MainWindow/Resources/Mask_16", (16, 16), style.union(eye_rim, style.circle(8, 8, 2.3)), WHITE)
    bristles = style.polygon([(2.0, 14.0), (2.8, 10.2), (5.2, 8.6), (7.4, 10.8), (5.8, 13.2)])
    render("MainWindow/Resources/Brush_16", (16, 16),
                 style.union(bristles, style.stroke([(6.8, 9.2), (13.5, 2.5)], 2.0)), WHITE)
    bucket = style.polygon([(2.5, 7.5), (8.0, 2.0), (13.5, 7.5), (8.0, 13.0)])
    render("MainWindow/Resources/Fill_16", (16, 16),
                 style.union(bucket, style.circle(13.5, 12.5, 1.8),
                             style.polygon([(12.2, 12.0), (13.5, 8.8), (14.8, 12.0)])), WHITE)
    frame16 = style.stroke([(1.5, 2.5), (14.5, 2.5), (14.5, 13.5), (1.5, 13.5), (1.5, 2.5)], 1.0)
    bars = style.union(*[style.rect(2 + 2.0 * k, 3, 2 + 2.0 * k + w, 13)
                         for k, w in enumerate([2.0, 1.6, 1.2, 0.9, 0.6, 0.35])])
    render("MainWindow/Resources/LinearGradient_16", (16, 16), style.union(frame16, bars), WHITE)
    rings = lambda x, y: any(abs(math.hypot(x - 8, y - 8) - r) <= w for r, w in ((3.6, 0.8), (5.9, 0.45)))
    render("MainWindow/Resources/RadialGradient_16", (16, 16),
                 style.union(frame16, style.circle(8, 8, 2.0), rings), WHITE)
    spark = lambda cx, cy, r: style.union(style.stroke([(cx - r, cy), (cx + r, cy)], 1.0),
                                          style.stroke([(cx, cy - r), (cx, cy + r)], 1.0))
    render("MainWindow/Resources/AutoMask_16", (16, 16),
                 style.union(style.stroke([(2.5, 13.5), (10.0, 6.0)], 2.0), spark(11.5, 4.5, 2.5),
                             spark(5.0, 3.5, 1.5), spark(13.0, 10.5, 1.5)), WHITE)


if __name__ == "__main__":
    main()
