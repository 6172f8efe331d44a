// What the display system tells about colour profiles (Linux).
#pragma once

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

// Files under the standard ICC folders (/usr/share/color/icc,
// /usr/local/share/color/icc, ~/.local/share/icc, ~/.color/icc), searched
// recursively for names ending in .icc or .icm (any case).
QStringList systemIccProfilePaths();

// The bytes of the monitor profile the X11 root window announces in its
// _ICC_PROFILE property; empty when not running under X11 or none is set.
QByteArray readPlatformMonitorProfile(quintptr windowId);
