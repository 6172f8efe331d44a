// Natural order of file names: "IMG_2" before "IMG_10". The command line and
// the loader both use it, so the file a series is named after is the file the
// loader reads last.
#pragma once

#include <QStringList>

// The default locale's collator in numeric mode, or, where the locale has no
// collation rules (the C locale, whose collator ignores numeric mode), digit
// runs compared by value and the rest by UTF-16 code unit. Stable.
void sortNaturally(QStringList& names);
