// Every drop-down of the program's dialogs opens a list that shows each entry
// whole and stays on the screen: offscreen, and on X with a picture of each
// open list (build/screenshots/lists-*.png; the batch dialog's are taken in
// BatchScreenshotTest.cpp, which runs on a screen of its own at scale 2).
#include "BatchTestSupport.h"
#include "OpenComboList.h"

#include "app/LoaderDialog.h"
#include "app/ProgramOptionsDialog.h"
#include "app/SaveJpegDialog.h"

namespace {

// Runs the loader (for a raw file), save JPEG and options dialogs, each
// handed to `step` with its name before it is cancelled.
void runLoaderSaveAndOptions(const std::function<void(MSDialog*, const QString& name)>& step)
{
    auto named = [&step](const char* name) {
        return [&step, name](MSDialog* d) {
            step(d, QLatin1String(name));
            d->cancelButton()->click();
        };
    };
    LoaderDialog loader(nullptr, QStringLiteral("Create image"));
    SaveJpegDialog jpeg(nullptr);
    ProgramOptionsDialog options(nullptr);
    ModalScript script;
    script.then(named("lists-loader")).then(named("lists-save-jpeg")).then(named("lists-options"));
    loader.exec(true, false, true);
    jpeg.execute();
    options.execute();
}

} // namespace

TEST(ComboLists, LoaderSaveAndOptionsDialogsShowEveryEntryWhole)
{
    int opened = 0;
    runLoaderSaveAndOptions([&opened](MSDialog* d, const QString& name) { opened += expectOpenListsWhole(d, name); });
    // Size reduction and colour profile, quality, language and theme.
    EXPECT_EQ(opened, 5);
}

TEST(ComboLists, BatchDialogShowsEveryEntryWholeForEachSourceKind)
{
    float progress = 0;
    BatchProcessDialog dialog(nullptr, &progress);
    std::vector<int> opened;
    ModalScript script;
    script.then([&opened](MSDialog* d) {
        auto* source = d->findChild<QComboBox*>(QStringLiteral("sourceImageFormat"));
        // JPEG output: the quality box is enabled too.
        d->findChild<QComboBox*>(QStringLiteral("destinationImageFormat"))->setCurrentIndex(Output::Jpeg);
        for (int kind = RawSource; kind <= ProjectSource; ++kind) {
            source->setCurrentIndex(kind);
            opened.push_back(expectOpenListsWhole(d, QStringLiteral("source ") + source->currentText()));
        }
        d->cancelButton()->click();
    });
    dialog.execute(createDefaultPreset());
    // Raw sources enable every box; project files no exposures, size or profile.
    ASSERT_EQ(opened.size(), 5u);
    EXPECT_EQ(opened.front(), 6);
    EXPECT_EQ(opened.back(), 3);
}

TEST(ComboListsScreenshot, LoaderSaveAndOptions)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    runLoaderSaveAndOptions([](MSDialog* d, const QString& name) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        screenshotOpenLists(d, name);
    });
}
