// What the main window's file dialogs list: every filter text it hands a
// dialog, read by Qt's own file dialog into the patterns of its file model,
// matched against names of every suffix in both cases; and the Open images
// dialog on screen, browsed to the room bracket.
#include "FileDialogAnswer.h"
#include "MainWindowTestSupport.h"
#include "GuiTestSupport.h"

#include "app/FileDialogFilters.h"
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "hdrimage/HDRImage.h"
#include "hdrimage/PictureFixtures.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QtTest/QTest>

#include <functional>
#include <map>

namespace {

const QStringList kRaw = {"3fr", "arw", "cf2", "cr2", "cr3", "crw", "dng", "erf", "fff", "mef", "mos",
                          "mrw", "nef", "nrw", "orf", "pef", "raf", "raw", "rw2", "sr2", "srw", "x3f"};
const QStringList kTiff = {"tif", "tiff"};
const QStringList kJpeg = {"jpg", "jpeg", "jpe", "jfif"};
const QStringList kHdr = {"exr", "hdr"};
const QStringList kEverything = {"*"};

// Entry name (the text before its pattern list) -> the suffixes it offers.
using Offered = std::map<QString, QStringList>;

struct DialogCase {
    const char* dialog;
    QString filters;
    Offered offered;
};

std::vector<DialogCase> dialogCases()
{
    return {
        {"Open images", FileDialogFilters::openImages(),
         {{"All images", kHdr + kJpeg + QStringList{"png", "bmp"} + kTiff + kRaw},
          {"TIFF", kTiff},
          {"JPEG", kJpeg},
          {"PNG", {"png"}},
          {"BMP", {"bmp"}},
          {"HDR", kHdr},
          {"RAW", kRaw}}},
        {"Save image", FileDialogFilters::saveImage(), {{"TIFF", {"tif"}}, {"JPEG", {"jpg"}}}},
        {"Open and save project", FileDialogFilters::project(), {{"VUO project", {"vuox"}}}},
        {"External editor", FileDialogFilters::externalEditor(), {{"Executive files", kEverything}}},
    };
}

// Names a user's folders hold: every offered suffix in lower and upper case
// (camera names such as IMG_1.JPG, IMG_2.CR2), and a few that no image entry offers.
QStringList sampleNames()
{
    QStringList names{QStringLiteral("editor"), QStringLiteral("notes.txt"), QStringLiteral("room.jpg.bak"),
                      QStringLiteral("Night.prs"), QStringLiteral("profile.icc")};
    int n = 0;
    for (const QString& suffix : kRaw + kTiff + kJpeg + kHdr + QStringList{"png", "bmp", "vuox"}) {
        names << QStringLiteral("photo.") + suffix;
        names << QStringLiteral("IMG_%1.").arg(++n) + suffix.toUpper();
    }
    return names;
}

QStringList namesWithSuffixes(const QStringList& names, const QStringList& suffixes)
{
    QStringList chosen;
    for (const QString& name : names)
        if (suffixes == kEverything || suffixes.contains(QFileInfo(name).suffix().toLower()))
            chosen << name;
    return chosen;
}

// The filter text of the file dialog `open` shows, which is then cancelled.
QString filterTextOfDialog(const std::function<void()>& open)
{
    QString seen;
    answerFileDialog(open, [&](QFileDialog* dialog) {
        seen = dialog->nameFilters().join(QStringLiteral(";;"));
        dialog->reject();
    });
    return seen;
}

} // namespace

TEST(FileDialogFilters, EveryEntryListsTheNamesOfItsSuffixesInAnyCase)
{
    const QStringList names = sampleNames();
    for (const DialogCase& c : dialogCases()) {
        SCOPED_TRACE(c.dialog);
        // The program's dialog is Qt's own: it reads the text as the user's would.
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setNameFilter(c.filters);
        auto* model = dialog.findChild<QFileSystemModel*>();
        ASSERT_TRUE(model);
        EXPECT_FALSE(model->filter() & QDir::CaseSensitive);

        QStringList labels;
        for (const QString& entry : dialog.nameFilters()) {
            dialog.selectNameFilter(entry);
            ASSERT_EQ(dialog.selectedNameFilter(), entry);
            const QString label = entry.left(entry.indexOf(QStringLiteral(" (")));
            QStringList listed;
            for (const QString& name : names)
                if (QDir::match(model->nameFilters(), name))
                    listed << name;
            EXPECT_EQ(listed, namesWithSuffixes(names, c.offered.count(label) ? c.offered.at(label) : QStringList()))
                << qPrintable(entry);
            labels << label;
        }
        QStringList offeredLabels;
        for (const auto& o : c.offered)
            offeredLabels << o.first;
        labels.sort();
        EXPECT_EQ(labels, offeredLabels);
    }
    // A pattern list holds no separator a dialog would read as part of a pattern.
    for (const DialogCase& c : dialogCases())
        EXPECT_FALSE(c.filters.contains(QStringLiteral("; "))) << c.dialog;
}

TEST(FileDialogFilters, TheWindowHandsTheseTextsToItsDialogs)
{
    initCatalogue();
    MainWindow window;
    Ui::MainWindow* f = window.form();
    EXPECT_EQ(filterTextOfDialog([&] { f->actionNew->trigger(); }), FileDialogFilters::openImages());
    EXPECT_EQ(filterTextOfDialog([&] { f->actionOpenProject->trigger(); }), FileDialogFilters::project());
    EXPECT_EQ(filterTextOfDialog([&] { f->actionExternalEditorPath->trigger(); }),
              FileDialogFilters::externalEditor());

    auto picture = fixtures::syntheticPicture(48, 32);
    picture->setColorProfile(srgbProfile());
    window.installMergedImage(picture, QStringLiteral("small"), srgbProfile(), QByteArray());
    EXPECT_EQ(filterTextOfDialog([&] { f->actionSaveAs->trigger(); }), FileDialogFilters::saveImage());
    EXPECT_EQ(filterTextOfDialog([&] { f->actionSaveProjectAs->trigger(); }), FileDialogFilters::project());
}

TEST(FileDialogFilters, AChoiceStoredWithTheOldSeparatorsNamesItsEntry)
{
    EXPECT_EQ(FileDialogFilters::storedImagesChoice(QStringLiteral("JPEG (*.jpg; *.jpeg; *.jpe; *.jfif)")),
              QStringLiteral("JPEG (*.jpg *.jpeg *.jpe *.jfif)"));
    EXPECT_EQ(FileDialogFilters::storedImagesChoice(FileDialogFilters::openImagesDefault()),
              FileDialogFilters::openImagesDefault());
    EXPECT_TRUE(FileDialogFilters::openImages().split(QStringLiteral(";;")).contains(
        FileDialogFilters::storedImagesChoice(QStringLiteral("RAW (*.3fr; *.arw; *.cf2; *.cr2; *.cr3; *.crw; *.dng; "
                                                             "*.erf; *.fff; *.mef; *.mos; *.mrw; *.nef; *.nrw; "
                                                             "*.orf; *.pef; *.raf; *.raw; *.rw2; *.sr2; *.srw; *.x3f)"))));
}

TEST(FileDialogFilters, AFileBelongsToTheEntryOfItsSuffixAndKind)
{
    const QString save = FileDialogFilters::saveImage(), open = FileDialogFilters::openImages();
    const struct {
        QString filters;
        const char* file;
        const char* entry; // empty: none
    } cases[] = {
        {save, "/a/b/room.jpg", "JPEG (*.jpg)"},   {save, "room.JPEG", "JPEG (*.jpg)"},
        {save, "room.jpe", "JPEG (*.jpg)"},        {save, "room.jfif", "JPEG (*.jpg)"},
        {save, "room.tif", "TIFF (*.tif)"},        {save, "room.Tiff", "TIFF (*.tif)"},
        {save, "room.png", ""},                    {save, "room", ""},
        {save, "room.jpg.", ""},                   {save, "/a/b.jpg/room", ""},
        {FileDialogFilters::project(), "a.VUOX", "VUO project (*.vuox)"},
        // The first entry listing the suffix: "All images" in the open dialog.
        {open, "a.cr2", "All images"},
    };
    for (const auto& c : cases) {
        const QString entry = FileDialogFilters::filterOfFile(c.filters, QLatin1String(c.file));
        if (*c.entry == 0)
            EXPECT_TRUE(entry.isEmpty()) << c.file << " " << entry.toStdString();
        else
            EXPECT_TRUE(entry.startsWith(QLatin1String(c.entry))) << c.file << " " << entry.toStdString();
    }
}
