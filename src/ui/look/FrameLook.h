// What the window frame, the dialog frame and floating docks share: the
// style sheets of the bordered frame and its title band, the rounded window
// mask and the painted title band.
#pragma once

#include <QBitmap>
#include <QRegion>
#include <QSize>
#include <QString>

class QWidget;

// Registers the compiled images of the frames (title-bar buttons, message
// icons, dock buttons) and the look's own; the frames call it themselves.
void initFrameResources();

// The QFrame "frame" whose property "border" is true: a 1-pixel border in the
// title colour with rounded corners.
QString frameSheet();
// The title band's buttons.
QString titleBarSheet();
// The wrapped window's menus in the title band: on the band's colour.
QString titleMenuBarSheet();
// The hovered and pressed close button.
QString closeButtonSheet();

// A window mask of the given size with corner radii of 7 pixels, painted
// anti-aliased into a bitmap.
QBitmap roundedMask(const QSize& size);
// The same mask as a region, built from the corner rows alone: a large
// window's mask is set on every step of a border drag.
QRegion roundedRegion(const QSize& size);

// Fills the window from its top down to the bottom of titleWidget (in its
// parent) in the title colour and draws the title line there.
void paintTitleBand(QWidget* window, const QWidget* titleWidget);
