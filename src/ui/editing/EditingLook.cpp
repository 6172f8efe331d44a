#include "ui/editing/EditingLook.h"

// Stand-in palette until the look library lands: the entries the rows use,
// without a monitor transform.
namespace EditingLook {

namespace {

QColor lighter(const QColor& c, int f) { return c.lighter(f); }
QColor darker(const QColor& c, int f) { return c.darker(f); }

} // namespace

QColor match(const QColor& p, const QColor& q)
{
    const auto luma = [](const QColor& c) { return 0.299f * c.red() + 0.587f * c.green() + 0.114f * c.blue(); };
    const float lp = luma(p);
    const int factor = lp > 0 ? int(luma(q) * 100 / lp) : 0;
    return p.lighter(factor);
}

QColor display(const QColor& c, int alpha)
{
    QColor d = c;
    d.setAlpha(alpha);
    return d;
}

QColor baseColor(int index)
{
    const QColor b0(64, 64, 64), b1(186, 116, 46);
    const QColor b7 = b0;
    const QColor b57 = lighter(b7, 160), b58 = lighter(b57, 120);
    const QColor b61 = lighter(b57, 145);
    const QColor b65 = match(b1, lighter(b61, 130));
    switch (index) {
    case 0:
    case 7: return b7;
    case 1: return b1;
    case 57: return b57;
    case 58: return b58;
    case 59: return match(b1, b58);
    case 60: return darker(b7, 120);
    case 61: return b61;
    case 65: return b65;
    case 66: return lighter(b65, 130);
    case 67: return lighter(b65, 70);
    default: return QColor();
    }
}

QColor text() { return QColor(255, 255, 255, 170); }
QColor slider() { return display(baseColor(57)); }
QColor lightSlider() { return display(baseColor(58)); }
QColor coloredSlider() { return display(baseColor(59)); }
QColor sliderBorder() { return display(baseColor(60)); }
QColor lightHoverSliderButton() { return display(baseColor(66)); }
QColor darkHoverSliderButton() { return display(baseColor(67)); }

} // namespace EditingLook
