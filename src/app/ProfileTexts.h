// The built-in profiles under the fixed texts the loader's and the batch's
// settings store.
#pragma once

#include <QString>

inline const QString kSrgbText = QStringLiteral("sRGB");
inline const QString kAdobeText = QStringLiteral("Adobe RGB");
inline const QString kProPhotoText = QStringLiteral("ProPhoto RGB");
