/*
 * Builds the filter strings for the main window's file dialogs and matches file names against
 * them. Entries are joined by ";;" and the patterns inside an entry by single spaces.
 * openImagesDefault and filterOfFile both split on that separator, and storedImagesChoice converts
 * older text into the same form.
 */
#include "app/FileDialogFilters.h"

#include "imagefiles/ImageFileTypes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

namespace FileDialogFilters {

QString openImages()
{
    return QCoreApplication::translate("MainWindow", "All images") +
           QStringLiteral(" (*.exr *.hdr *.jpg *.jpeg *.jpe *.jfif *.png *.bmp *.tif *.tiff *.3fr *.arw *.cf2 *.cr2 "
                          "*.cr3 *.crw *.dng *.erf *.fff *.mef *.mos *.mrw *.nef *.nrw *.orf *.pef *.raf *.raw *.rw2 "
                          "*.sr2 *.srw *.x3f)"
                          ";;TIFF (*.tif *.tiff);;JPEG (*.jpg *.jpeg *.jpe *.jfif);;PNG (*.png);;BMP (*.bmp)"
                          ";;HDR (*.exr *.hdr)"
                          ";;RAW (*.3fr *.arw *.cf2 *.cr2 *.cr3 *.crw *.dng *.erf *.fff *.mef *.mos *.mrw *.nef "
                          "*.nrw *.orf *.pef *.raf *.raw *.rw2 *.sr2 *.srw *.x3f)");
}

QString openImagesDefault()
{
    // Section 0 keeps the text before the first ";;": the "All images" label with its full pattern
    // list.
    return openImages().section(QStringLiteral(";;"), 0, 0);
}

QString storedImagesChoice(const QString& stored)
{
    QString choice = stored;
    // Example: "TIFF (*.tif; *.tiff)" becomes "TIFF (*.tif *.tiff)". Text without "; *" comes back
    // unchanged.
    return choice.replace(QStringLiteral("; *"), QStringLiteral(" *"));
}

QString saveImage()
{
    return QStringLiteral("TIFF (*.tif);;JPEG (*.jpg)");
}

QString project()
{
    return QCoreApplication::translate("MainWindow", "VUO project") + QStringLiteral(" (*.vuox)");
}

QString externalEditor()
{
    // Programs here carry no suffix of their own.
    return QCoreApplication::translate("MainWindow", "Executive files") + QStringLiteral(" (*)");
}

QString filterOfFile(const QString& filters, const QString& file)
{
    const QString suffix = QFileInfo(file).suffix();
    if (suffix.isEmpty())
        return QString();
    const bool jpeg = isJpegFile(file), tiff = isTiffFile(file);
    // Captures each suffix after "*." up to a space, ';' or ')', so "(*.tif *.tiff)" yields "tif"
    // and "tiff".
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([^ ;)]+)"));
    for (const QString& entry : filters.split(QStringLiteral(";;"))) {
        auto patterns = pattern.globalMatch(entry);
        while (patterns.hasNext()) {
            const QString listed = patterns.next().captured(1);
            // A made-up name with the listed suffix lets isJpegFile and isTiffFile judge the
            // pattern by the same rule they apply to the file.
            const QString name = QStringLiteral("x.") + listed;
            // Entries are tried in order. With openImages, any listed image suffix therefore
            // matches "All images" before its own kind's entry.
            if (listed.compare(suffix, Qt::CaseInsensitive) == 0 || (jpeg && isJpegFile(name)) ||
                (tiff && isTiffFile(name)))
                return entry;
        }
    }
    return QString();
}

} // namespace FileDialogFilters
