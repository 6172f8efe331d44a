// Every widget family of the theme in each of its states, drawn into one
// picture: the gallery that the screenshot runs save and the style-sheet test
// polishes. Rows are families; columns the states normal, hovered, checked
// (or pressed, or a variant), disabled and focused. An open combo list, an open
// menu, a scroll area and a filled status bar stand beside the grid.
#pragma once

#include <QImage>

// Builds, shows and grabs the gallery; hovering and focus are given to each
// cell in turn, the way the user would, and the cell grabbed then.
QImage renderWidgetGallery();
