// The save dialogs: the JPEG quality coupling (shared with the batch dialog),
// defaults of an empty settings file, stored values and their fallbacks,
// settings written after OK and Cancel, the GPS box greyed with its tick, and
// the look of a dialog opened again after OK.
#include "GuiTestSupport.h"
#include "ModalScript.h"
#include "ReshownDialog.h"

#include "app/JpegQuality.h"
#include "app/SaveJpegDialog.h"
#include "app/SaveTiffDialog.h"
#include "ui/look/Settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>

namespace {

// Removes the five keys under the group prefix, for example "JpegDialog/quality". Both save
// dialogs use these key names, each under its own group.
void clearGroup(const char* group)
{
    for (const char* key : {"quality", "storeExif", "storeGps", "convertToSrgb", "depth8bit"})
        Settings::remove(QLatin1String(group) + QLatin1Char('/') + QLatin1String(key));
}

// Unlike optionsChild, a missing widget records a failure naming it, though null is still
// returned.
template <typename T>
T* saveDialogChild(QWidget* dialog, const char* name)
{
    T* widget = dialog->findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(widget) << name;
    return widget;
}

// The five JPEG widgets, looked up once so that each test reads and sets them directly.
struct JpegControls {
    explicit JpegControls(QWidget* d)
        : combo(saveDialogChild<QComboBox>(d, "qualityComboBox"))
        , spin(saveDialogChild<QSpinBox>(d, "qualitySpinBox"))
        , exif(saveDialogChild<QCheckBox>(d, "storeExif"))
        , gps(saveDialogChild<QCheckBox>(d, "storeGps"))
        , srgb(saveDialogChild<QCheckBox>(d, "convertToSrgb"))
    {
    }
    QComboBox* combo;
    QSpinBox* spin;
    QCheckBox *exif, *gps, *srgb;
};

} // namespace

TEST(JpegQuality, PresetsAndQualitiesMapBothWays)
{
    // Preset indices 0 to 3 map to qualities 100, 90, 75 and 50. Index 4, "Other", maps to 0.
    const int qualities[] = {100, 90, 75, 50, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(JpegQuality::qualityOfIndex(i), qualities[i]);
    for (int q : {100, 90, 75, 50})
        EXPECT_EQ(JpegQuality::qualityOfIndex(JpegQuality::indexOfQuality(q)), q);
    // Any quality that is not a preset, including neighbours of presets such as 49 or 91, gives
    // otherIndex.
    for (int q : {1, 49, 51, 80, 89, 91, 99})
        EXPECT_EQ(JpegQuality::indexOfQuality(q), JpegQuality::otherIndex) << q;
}

TEST(SaveJpegDialog, QualityComboAndSpinBoxFollowEachOther)
{
    clearGroup("JpegDialog");
    SaveJpegDialog dialog(nullptr);
    JpegControls c(&dialog);
    ASSERT_EQ(c.combo->count(), 5);
    EXPECT_EQ(c.combo->itemText(4), QStringLiteral("Other"));

    // A spin value of 80 selects "Other", and choosing "Other" then keeps 80. Choosing preset 2
    // sets 75, and spin 100 selects preset 0.
    c.spin->setValue(80);
    EXPECT_EQ(c.combo->currentIndex(), 4) << "80 is no preset";
    c.combo->setCurrentIndex(4);
    EXPECT_EQ(c.spin->value(), 80) << "Other keeps the value";
    c.combo->setCurrentIndex(2);
    EXPECT_EQ(c.spin->value(), 75);
    c.spin->setValue(100);
    EXPECT_EQ(c.combo->currentIndex(), 0);
    c.combo->setCurrentIndex(3);
    EXPECT_EQ(c.spin->value(), 50);
    EXPECT_EQ(dialog.quality(), 50);
}

TEST(SaveJpegDialog, EmptySettingsStoredValuesAndFallbacks)
{
    // With no key the quality is 90 (index 1). Stored values are held to 1..100: 0 and -7 become
    // 1, shown as "Other", and 500 becomes 100, preset 0. A non-preset value such as 80 is kept
    // under "Other".
    const struct {
        QVariant stored; // invalid: no key
        int quality;
        int index;
    } cases[] = {
        {QVariant(), 90, 1}, {50, 50, 3}, {75, 75, 2}, {80, 80, 4}, {0, 1, 4}, {500, 100, 0}, {-7, 1, 4},
    };
    for (const auto& k : cases) {
        clearGroup("JpegDialog");
        if (k.stored.isValid())
            Settings::setValue(QStringLiteral("JpegDialog/quality"), k.stored);
        SaveJpegDialog dialog(nullptr);
        JpegControls c(&dialog);
        EXPECT_EQ(c.spin->value(), k.quality) << k.stored.toInt();
        EXPECT_EQ(c.combo->currentIndex(), k.index) << k.stored.toInt();
    }
    // Defaults of the boxes: no metadata, GPS greyed, conversion on.
    clearGroup("JpegDialog");
    SaveJpegDialog dialog(nullptr);
    JpegControls c(&dialog);
    EXPECT_FALSE(c.exif->isChecked());
    EXPECT_FALSE(c.gps->isChecked());
    EXPECT_FALSE(c.gps->isEnabled());
    EXPECT_TRUE(c.srgb->isChecked());
    EXPECT_EQ(dialog.title(), QStringLiteral("Save as JPEG"));

    // A stored "storeExif" enables the GPS box.
    Settings::setValue(QStringLiteral("JpegDialog/storeExif"), true);
    Settings::setValue(QStringLiteral("JpegDialog/storeGps"), true);
    SaveJpegDialog withExif(nullptr);
    JpegControls e(&withExif);
    EXPECT_TRUE(e.gps->isEnabled());
    EXPECT_TRUE(withExif.storeGps());
}

TEST(SaveJpegDialog, SettingsAreWrittenAfterOkAndCancel)
{
    // The same changes run once with OK and once with Cancel. Both buttons must write the same
    // settings.
    for (int button : {MSDialog::OK, MSDialog::Cancel}) {
        clearGroup("JpegDialog");
        SaveJpegDialog dialog(nullptr);
        JpegControls c(&dialog);
        ModalScript script;
        script.then([&](MSDialog* d) {
            c.spin->setValue(60);
            c.exif->setChecked(true);
            c.gps->setChecked(true);
            c.exif->setChecked(false); // greyed, keeps its tick
            c.srgb->setChecked(false);
            (button == MSDialog::OK ? d->okButton() : d->cancelButton())->click();
        });
        EXPECT_EQ(dialog.execute(), button);
        // Unticking Exif greys the GPS box, but its tick survives both in the dialog and in the
        // stored "storeGps".
        EXPECT_FALSE(c.gps->isEnabled());
        EXPECT_TRUE(dialog.storeGps());
        EXPECT_EQ(Settings::value(QStringLiteral("JpegDialog/quality"), 0).toInt(), 60);
        EXPECT_FALSE(Settings::value(QStringLiteral("JpegDialog/storeExif"), true).toBool());
        EXPECT_TRUE(Settings::value(QStringLiteral("JpegDialog/storeGps"), false).toBool());
        EXPECT_FALSE(Settings::value(QStringLiteral("JpegDialog/convertToSrgb"), true).toBool());
        // Ticking it again brings the GPS choice back.
        c.exif->setChecked(true);
        EXPECT_TRUE(c.gps->isEnabled());
        EXPECT_TRUE(c.gps->isChecked());
    }
}

// The main window keeps its save dialogs: one saved by a click on OK looks
// at the next save as it did the first time, OK not lit.
TEST(SaveJpegDialog, OpenedAgainAfterOkLooksAsAtFirst)
{
    QWidget owner;
    // The owner fills the available screen less a 20-pixel margin on each side, so the dialog
    // shown over it stays on screen.
    owner.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(20, 20, -20, -20));
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    SaveJpegDialog dialog(&owner);
    QList<int> results;
    const BarLooks looks = clickToCloseAndShowAgain(owner, dialog.okButton(), [&] { results << dialog.execute(); });
    EXPECT_EQ(results.value(0), MSDialog::OK);
    // The hovered look must differ from the first, which shows that a lit OK changes the painting.
    // Only then does the equality below show the dialog came back unlit.
    EXPECT_NE(looks.hovered, looks.first);
    EXPECT_EQ(looks.again, looks.first) << "painted otherwise than at its first showing";
}

TEST(SaveTiffDialog, DefaultsStoredValuesAndSettingsAfterCancel)
{
    // The TIFF defaults differ from the JPEG ones: 16 bit, Exif and GPS on, and no sRGB
    // conversion.
    clearGroup("TiffDialog");
    {
        SaveTiffDialog dialog(nullptr);
        EXPECT_EQ(dialog.title(), QStringLiteral("Save as TIFF"));
        EXPECT_FALSE(dialog.depth8bit());
        EXPECT_TRUE(saveDialogChild<QRadioButton>(&dialog, "depth16bit")->isChecked());
        EXPECT_TRUE(dialog.storeExif());
        EXPECT_TRUE(dialog.storeGps());
        EXPECT_TRUE(saveDialogChild<QCheckBox>(&dialog, "storeGps")->isEnabled());
        EXPECT_FALSE(dialog.convertToSrgb());

        ModalScript script;
        script.then([&](MSDialog* d) {
            saveDialogChild<QRadioButton>(d, "depth8bit")->setChecked(true);
            saveDialogChild<QCheckBox>(d, "storeExif")->setChecked(false);
            saveDialogChild<QCheckBox>(d, "convertToSrgb")->setChecked(true);
            d->cancelButton()->click();
        });
        EXPECT_EQ(dialog.execute(), MSDialog::Cancel);
        EXPECT_FALSE(saveDialogChild<QCheckBox>(&dialog, "storeGps")->isEnabled());
        EXPECT_TRUE(dialog.storeGps()) << "greyed, the tick stays";
    }
    // Read after the dialog is destroyed: Cancel wrote every changed choice, and the GPS tick was
    // kept even while its box was greyed.
    EXPECT_TRUE(Settings::value(QStringLiteral("TiffDialog/depth8bit"), false).toBool());
    EXPECT_FALSE(Settings::value(QStringLiteral("TiffDialog/storeExif"), true).toBool());
    EXPECT_TRUE(Settings::value(QStringLiteral("TiffDialog/storeGps"), false).toBool());
    EXPECT_TRUE(Settings::value(QStringLiteral("TiffDialog/convertToSrgb"), false).toBool());

    // A new dialog shows back what that Cancel stored, with GPS greyed because Exif is off.
    SaveTiffDialog again(nullptr);
    EXPECT_TRUE(again.depth8bit());
    EXPECT_FALSE(saveDialogChild<QRadioButton>(&again, "depth16bit")->isChecked());
    EXPECT_FALSE(again.storeExif());
    EXPECT_FALSE(saveDialogChild<QCheckBox>(&again, "storeGps")->isEnabled());
    EXPECT_TRUE(again.storeGps());
    EXPECT_TRUE(again.convertToSrgb());
}
