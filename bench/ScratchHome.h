// The start of the GUI benches: offscreen unless a platform is named, and a
// home of their own, so that the settings and presets they make touch no
// real ones. Made before the QApplication; the folder lives as long as it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

class ScratchHome {
public:
    ScratchHome()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    }

private:
    QTemporaryDir home;
};
