// What the main window's tests share: the colour-profile catalogue its menus
// list, and the screen its screenshots need.
#pragma once

#include "GuiTestSupport.h"

#include "imagefiles/IccProfile.h"

#include <QSize>
#include <QString>

// Read once per test program.
inline void initCatalogue()
{
    static const bool done = [] {
        initIccProfiles(0);
        return true;
    }();
    (void)done;
}

// Why a screenshot of the whole main window cannot be taken here; empty when
// it can. It needs X and the window's first size: at scale 2 a screen of its
// own gives it (tests/CMakeLists.txt).
inline QString mainWindowScreenMissing()
{
    if (!GuiTest::onScreen())
        return QStringLiteral("screenshots run on X");
    if (!GuiTest::screenHolds(QSize(1200, 710)))
        return QStringLiteral("the screen is smaller than the main window");
    return QString();
}
