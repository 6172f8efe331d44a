// The loader dialog over the kinds of sources: which boxes are enabled and
// checked, the profile items and the preselected one, the values read after
// the run, the keys written after OK and Cancel, and its look when opened
// again after Cancel.
#include "GuiTestSupport.h"
#include "ModalScript.h"
#include "ReshownDialog.h"

#include "app/LoaderDialog.h"
#include "imagefiles/IccProfile.h"
#include "ui/look/Settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>

namespace {

// Removes every key the dialog stores, so each case starts from the dialog's own defaults; the
// dialog writes keys after OK and Cancel alike, so without this a case would see the values the
// previous case left.
void clearLoaderKeys()
{
    for (const char* key : {"sizeReduction", "alignImages", "removeGhosts", "panoramaMode", "autoLuminance",
                            "hdrColorProfile", "rawColorProfile"})
        Settings::remove(QStringLiteral("LoaderDialog/") + QLatin1String(key));
}

// The tests dereference the result at once, so each name must match the object name the dialog
// gives that widget.
template <typename T>
T* loaderChild(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QLatin1String(name));
}

// Keeps the items in list order, so comparing against a case's list checks order as well as
// contents.
QStringList loaderItemTexts(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// A missing key reads as "(none)", which lets the checks tell an absent key from one written with
// an empty value.
QString setting(const char* key)
{
    return Settings::value(QStringLiteral("LoaderDialog/") + QLatin1String(key), QStringLiteral("(none)")).toString();
}

} // namespace

TEST(LoaderDialog, SourcesDecideBoxesAndProfiles)
{
    const QStringList builtIns = {QStringLiteral("sRGB"), QStringLiteral("Adobe RGB"), QStringLiteral("ProPhoto RGB")};
    // One row per kind of source: one or several files, HDR or RAW, with the boxes, profile items
    // and selection the dialog must show for it.
    const struct {
        const char* what;
        bool single, hdr, raw;
        bool alignEnabled; // and checked: the stored state is on
        QStringList items;
        QString selected;
        bool profilesEnabled;
        int profileKind; // of colorProfile() after the run; 0: empty
    } cases[] = {
        {"one JPEG", true, false, false, false, {QStringLiteral("Embedded")}, QStringLiteral("Embedded"), false, 0},
        {"three JPEGs", false, false, false, true, {QStringLiteral("Embedded")}, QStringLiteral("Embedded"), false, 0},
        {"one RAW", true, false, true, false, builtIns, QStringLiteral("Adobe RGB"), true, IccProfile::AdobeRgb},
        {"three RAWs", false, false, true, true, builtIns, QStringLiteral("Adobe RGB"), true, IccProfile::AdobeRgb},
        {"an HDR file", true, true, false, false, builtIns, QStringLiteral("sRGB"), true, IccProfile::Srgb},
    };
    for (const auto& c : cases) {
        // Both buttons are run for each source because the values read afterwards and the keys
        // written are expected to be the same whichever button closes the dialog.
        for (int button : {MSDialog::OK, MSDialog::Cancel}) {
            SCOPED_TRACE(std::string(c.what) + (button == MSDialog::OK ? " OK" : " Cancel"));
            clearLoaderKeys();
            LoaderDialog dialog(nullptr, QStringLiteral("Create image"));
            ModalScript script;
            // Runs inside the modal loop of exec: it first checks the state as shown, then changes
            // two controls, then closes with the chosen button.
            script.then([&](MSDialog* d) {
                EXPECT_EQ(d->title(), QStringLiteral("Create image"));
                EXPECT_EQ(loaderChild<QCheckBox>(d, "alignImages")->isEnabled(), c.alignEnabled);
                EXPECT_EQ(loaderChild<QCheckBox>(d, "alignImages")->isChecked(), c.alignEnabled);
                EXPECT_EQ(loaderChild<QCheckBox>(d, "removeGhosts")->isEnabled(), c.alignEnabled);
                EXPECT_EQ(loaderChild<QCheckBox>(d, "removeGhosts")->isChecked(), c.alignEnabled);
                EXPECT_TRUE(loaderChild<QCheckBox>(d, "autoLuminance")->isChecked());
                EXPECT_FALSE(loaderChild<QCheckBox>(d, "panoramaMode")->isChecked());
                QComboBox* profiles = loaderChild<QComboBox>(d, "colorProfiles");
                EXPECT_EQ(loaderItemTexts(profiles), c.items);
                EXPECT_EQ(profiles->currentText(), c.selected);
                EXPECT_EQ(profiles->isEnabled(), c.profilesEnabled);
                // Index 2 is expected to store "3" and give a scale of 1/3, as the checks after
                // exec show.
                loaderChild<QComboBox>(d, "sizeReduction")->setCurrentIndex(2);
                loaderChild<QCheckBox>(d, "panoramaMode")->setChecked(true);
                (button == MSDialog::OK ? d->okButton() : d->cancelButton())->click();
            });
            // The three flags are single, HDR and RAW, in that order.
            EXPECT_EQ(dialog.exec(c.single, c.hdr, c.raw), button);
            EXPECT_EQ(dialog.alignImages(), c.alignEnabled);
            EXPECT_EQ(dialog.removeGhosts(), c.alignEnabled);
            EXPECT_TRUE(dialog.panoramaMode());
            EXPECT_TRUE(dialog.autoLuminance());
            EXPECT_FLOAT_EQ(dialog.scale(), 1.0f / 3.0f);
            EXPECT_EQ(dialog.colorProfile().kind, c.profileKind);
            EXPECT_EQ(dialog.colorProfile().isNull(), c.profileKind == 0);
            // Written whatever the button; a single image's greyed boxes keep their stored state.
            EXPECT_EQ(setting("sizeReduction"), QStringLiteral("3"));
            EXPECT_EQ(setting("alignImages"), QStringLiteral("true"));
            EXPECT_EQ(setting("removeGhosts"), QStringLiteral("true"));
            EXPECT_EQ(setting("panoramaMode"), QStringLiteral("true"));
            // A profile key is written only for the source kind whose list offers the built-in
            // profiles; a JPEG source leaves both keys absent.
            EXPECT_EQ(setting("hdrColorProfile"), c.hdr ? c.selected : QStringLiteral("(none)"));
            EXPECT_EQ(setting("rawColorProfile"), c.raw ? c.selected : QStringLiteral("(none)"));
            // After exec the align box is enabled again even for a single source, so the greying
            // lasts only while the dialog is shown.
            EXPECT_TRUE(loaderChild<QCheckBox>(&dialog, "alignImages")->isEnabled());
        }
    }
}

TEST(LoaderDialog, OneJpegThenSeveralShowsThePreviousStatesAgain)
{
    clearLoaderKeys();
    // Ghost removal is stored off while align stays at its default on, so the second showing can
    // tell the two stored states apart.
    Settings::setValue(QStringLiteral("LoaderDialog/removeGhosts"), false);
    LoaderDialog dialog(nullptr, QStringLiteral("Create image"));
    {
        ModalScript script;
        script.then(ModalScript::ok());
        // A single JPEG disables both boxes, so both read false even though align is stored on.
        dialog.exec(true, false, false);
        EXPECT_FALSE(dialog.alignImages());
        EXPECT_FALSE(dialog.removeGhosts());
    }
    ModalScript script;
    script.then([](MSDialog* d) {
        EXPECT_TRUE(loaderChild<QCheckBox>(d, "alignImages")->isChecked());
        EXPECT_FALSE(loaderChild<QCheckBox>(d, "removeGhosts")->isChecked());
        d->okButton()->click();
    });
    // Several files enable the boxes again, and they show the stored states: align on, ghosts off.
    dialog.exec(false, false, false);
    EXPECT_TRUE(dialog.alignImages());
    EXPECT_FALSE(dialog.removeGhosts());
}

TEST(LoaderDialog, StoredValuesAndTheirFallbacks)
{
    const struct {
        QVariant reduction;
        QString text;
        float scale;
    } sizes[] = {
        {QVariant(), QStringLiteral("None"), 1.0f}, {0, QStringLiteral("None"), 1.0f},
        {9, QStringLiteral("None"), 1.0f},         {-3, QStringLiteral("None"), 1.0f},
        {8, QStringLiteral("8x"), 0.125f},          {2, QStringLiteral("2x"), 0.5f},
    };
    for (const auto& s : sizes) {
        clearLoaderKeys();
        if (s.reduction.isValid())
            Settings::setValue(QStringLiteral("LoaderDialog/sizeReduction"), s.reduction);
        LoaderDialog dialog(nullptr, QStringLiteral("Create image"));
        EXPECT_EQ(loaderChild<QComboBox>(&dialog, "sizeReduction")->currentText(), s.text) << s.reduction.toInt();
        EXPECT_FLOAT_EQ(dialog.scale(), s.scale);
    }

    // A stored profile name selects its item; an unknown one leaves the default.
    const struct {
        const char* key;
        QString stored;
        bool hdr;
        QString selected;
    } profiles[] = {
        {"rawColorProfile", QStringLiteral("ProPhoto RGB"), false, QStringLiteral("ProPhoto RGB")},
        {"rawColorProfile", QStringLiteral("Somebody's RGB"), false, QStringLiteral("Adobe RGB")},
        {"hdrColorProfile", QStringLiteral("Adobe RGB"), true, QStringLiteral("Adobe RGB")},
        {"hdrColorProfile", QStringLiteral("adobe rgb"), true, QStringLiteral("sRGB")},
    };
    for (const auto& p : profiles) {
        clearLoaderKeys();
        Settings::setValue(QStringLiteral("LoaderDialog/") + QLatin1String(p.key), p.stored);
        LoaderDialog dialog(nullptr, QStringLiteral("Create image"));
        ModalScript script;
        script.then(ModalScript::cancel());
        // A non-HDR case opens as RAW, so the raw key is the one read for it.
        dialog.exec(true, p.hdr, !p.hdr);
        EXPECT_EQ(loaderChild<QComboBox>(&dialog, "colorProfiles")->currentText(), p.selected) << qPrintable(p.stored);
    }
}

// With the bundled font the dialog keeps its fixed 177 pixels, and its rows,
// the profile list the lowest, lie whole above the button bar.
TEST(LoaderDialog, HoldsItsRowsInItsFixedHeight)
{
    LoaderDialog dialog(nullptr, QStringLiteral("Create image"));
    ModalScript script;
    script.then([](MSDialog* d) {
        // The fixed height the layout must hold with the bundled font.
        EXPECT_EQ(d->height(), 177);
        QWidget* content = d->contentWidget();
        const QWidget* bar = d->okButton()->parentWidget();
        const int barTop = bar->mapTo(d, QPoint(0, 0)).y();
        // The bottom edge of the content widget must lie at or above the top of the button bar.
        EXPECT_LE(content->mapTo(d, QPoint(0, content->height())).y(), barTop);
        for (const QWidget* row : content->findChildren<QWidget*>()) {
            // Only visible widgets with an object name count as rows; unnamed helpers inside them
            // are skipped.
            if (!row->isVisible() || row->objectName().isEmpty())
                continue;
            const QRect r(row->mapTo(content, QPoint(0, 0)), row->size());
            // Each row's rectangle, in content coordinates, must lie entirely inside the content
            // widget, so no row is clipped.
            EXPECT_TRUE(content->rect().contains(r)) << qPrintable(row->objectName());
        }
        d->cancelButton()->click();
    });
    dialog.exec(false, false, false);
}

// "New image" keeps its loader: opened again after a click on Cancel, with
// the pointer elsewhere, it looks as it did the first time, Cancel not lit.
TEST(LoaderDialog, OpenedAgainAfterCancelLooksAsAtFirst)
{
    QWidget owner;
    owner.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(20, 20, -20, -20));
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    LoaderDialog dialog(&owner, QStringLiteral("Create image"));
    // Records the button bar's look at the first showing, while hovered, and after a Cancel click
    // closes the dialog and exec opens it again.
    const BarLooks looks =
        clickToCloseAndShowAgain(owner, dialog.cancelButton(), [&] { dialog.exec(false, false, false); });
    // Hovering must change the look; otherwise a leftover hover state could not show up in the
    // next comparison.
    EXPECT_NE(looks.hovered, looks.first);
    EXPECT_EQ(looks.again, looks.first) << "painted otherwise than at its first showing";
}
