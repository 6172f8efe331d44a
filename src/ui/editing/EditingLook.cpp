/*
 * Forwarders to the StylePalette singleton, read on each call and not cached here, so a palette
 * change shows on the next call; display and match pass through to toDisplayColor and
 * matchLuminance.
 */
#include "ui/editing/EditingLook.h"

#include "ui/look/StylePalette.h"

namespace EditingLook {

QColor baseColor(int index) { return StylePalette::instance().base(index); }
QColor text() { return StylePalette::instance().text(); }
QColor slider() { return StylePalette::instance().slider(); }
QColor lightSlider() { return StylePalette::instance().lightSlider(); }
QColor coloredSlider() { return StylePalette::instance().coloredSlider(); }
QColor sliderBorder() { return StylePalette::instance().sliderBorder(); }
QColor lightHoverSliderButton() { return StylePalette::instance().lightHoverSliderButton(); }
QColor darkHoverSliderButton() { return StylePalette::instance().darkHoverSliderButton(); }

// Alpha is passed separately, so the alpha of c is dropped.
QColor display(const QColor& c, int alpha)
{
    return toDisplayColor(c.red(), c.green(), c.blue(), alpha);
}

QColor match(const QColor& p, const QColor& q)
{
    return matchLuminance(p, q);
}

} // namespace EditingLook
