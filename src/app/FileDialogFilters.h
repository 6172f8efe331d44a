// The name filters the main window hands its file dialogs, in one place so
// that what each of them lists can be checked. Qt splits a filter's patterns
// on spaces (a ';' would become part of the pattern), so none holds "; ".
#pragma once

#include <QString>

namespace FileDialogFilters {

// "All images", then one entry per kind (TIFF, JPEG, PNG, BMP, HDR, RAW).
QString openImages();
// The first entry of openImages, the choice before the user made one.
QString openImagesDefault();
// A choice stored by an earlier version, whose patterns were separated by
// "; ", as the entry of openImages it stood for.
QString storedImagesChoice(const QString& stored);
QString saveImage();
QString project();
QString externalEditor();

// The entry of `filters` a file of this name belongs to: the first that lists
// its suffix, where any JPEG or TIFF suffix stands for its kind (".jpeg" is
// at home under "*.jpg"); empty for a name without suffix or of no entry.
QString filterOfFile(const QString& filters, const QString& file);

} // namespace FileDialogFilters
