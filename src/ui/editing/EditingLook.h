// The few palette colours the editing rows and lists paint with, read from
// the look library in one place.
#pragma once

#include <QColor>

namespace EditingLook {

QColor baseColor(int index);          // base colour B<index>
QColor text();                        // display colour "text"
QColor slider();                      // display colour "slider"
QColor lightSlider();                 // display colour "lightSlider"
QColor coloredSlider();               // display colour "coloredSlider"
QColor sliderBorder();                // display colour "sliderBorder"
QColor lightHoverSliderButton();      // display colour "lightHoverSliderButton"
QColor darkHoverSliderButton();       // display colour "darkHoverSliderButton"
QColor display(const QColor& c, int alpha = 255); // the monitor's form of an sRGB colour
QColor match(const QColor& p, const QColor& q);    // p brought to q's luminance

} // namespace EditingLook
