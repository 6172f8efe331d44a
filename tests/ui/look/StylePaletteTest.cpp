/*
 * Checks the look module: the StylePalette colours and their alphas, how the style sheet's <name>
 * placeholders are filled and its pixel-ratio blocks are switched, luminance matching, the
 * sRGB-to-monitor transform and coloured icons. Child processes handle what depends on
 * process-wide state set at start, namely the palette setting read from the settings file and a
 * pixel ratio of 2 through QT_SCALE_FACTOR. The last two tests read the raw :/Style.css resource
 * to check that every placeholder it uses is known and filled and that every image it names exists
 * at 1x and @2x.
 */
#include "GuiTestSupport.h"

#include "imagefiles/IccProfile.h"
#include "ui/look/Settings.h"
#include "ui/look/StylePalette.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The accent and the colours said to follow it, as "#rrggbb" lines.
GUI_TEST_CHILD(PaletteAccent)
{
    // The first printed colour, base(1), is what the test treats as the accent; the other three
    // are checked against its hue.
    const StylePalette& p = StylePalette::instance();
    for (const QColor& c : {p.base(1), p.coloredText(), p.hoverWindow(), p.selectionColor()})
        std::printf("%s\n", qPrintable(c.name()));
    return 0;
}

// The whole filled theme style sheet.
GUI_TEST_CHILD(FilledStyleSheet)
{
    // No newline is added, so the output is the sheet exactly as filled.
    std::printf("%s", loadStyleSheet().toUtf8().constData());
    return 0;
}

QStringList accentRun(const QVariant& setting)
{
    QTemporaryDir home;
    if (setting.isValid()) {
        // QSettings writes when destroyed at the end of this block, before the child starts; an
        // invalid setting leaves no file at all.
        QSettings file(home.path() + "/.config/VUO-HDR/SettingsWenda.ini", QSettings::IniFormat);
        file.setValue(QStringLiteral("Style/palette"), setting);
    }
    const GuiTest::ChildResult result = GuiTest::runChild(QStringLiteral("PaletteAccent"), home.path());
    EXPECT_EQ(result.exitCode, 0);
    return result.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString rawStyleSheet()
{
    // Runs before the open, which reads the unfilled sheet, placeholders and all, from the
    // resource.
    initLookResources();
    QFile file(QStringLiteral(":/Style.css"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

float luma(const QColor& c)
{
    // Weights sum to 1, so a grey keeps its level: (134,134,134) gives 134, while the accent
    // (186,116,46) gives 55.6 + 68.1 + 5.2 = 128.9.
    return 0.299f * c.red() + 0.587f * c.green() + 0.114f * c.blue();
}

} // namespace

TEST(StylePalette, TheAccentFollowsTheStyleSetting)
{
    struct Case {
        QVariant setting;
        const char* accent;
    };
    const Case cases[] = {
        {0, "#ba742e"}, {1, "#1e4164"}, {2, "#1e4164"}, {QVariant(), "#ba742e"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.toString().toStdString());
        const QStringList colours = accentRun(c.setting);
        ASSERT_EQ(colours.size(), 4);
        EXPECT_EQ(colours[0], c.accent);
        // coloredText and hoverWindow are the accent at a grey's luminance:
        // the accent's hue, whatever the brightness.
        const QColor accent(colours[0]);
        // Hue within 3 degrees, not equal, since the 8-bit channels printed as "#rrggbb" round it.
        for (int i : {1, 2})
            EXPECT_NEAR(QColor(colours[i]).hsvHue(), accent.hsvHue(), 3) << qPrintable(colours[i]);
    }
}

TEST(StylePalette, DisplayColoursHaveTheirAlphasAndTheUnusedOnesStayInvalid)
{
    const StylePalette& p = StylePalette::instance();
    // HexArgb puts alpha first: white at alpha 0xaa, that is 170.
    EXPECT_EQ(p.text().name(QColor::HexArgb), "#aaffffff");
    EXPECT_EQ(p.lightText().alpha(), 210);
    EXPECT_EQ(p.selectedText().alpha(), 189);
    EXPECT_EQ(p.disabledText().alpha(), 50);
    EXPECT_EQ(p.disabledColoredText().alpha(), 128);
    EXPECT_EQ(p.disabledCheckedPushButton().alpha(), 128);
    EXPECT_EQ(p.window().alpha(), 255);
    for (int unused : {32, 45, 52, 64})
        EXPECT_FALSE(p.display(unused).isValid()) << unused;
    for (int i = 0; i < StylePalette::baseCount; ++i)
        EXPECT_TRUE(p.base(i).isValid() && p.base(i).alpha() == 255) << i;
    // The window greys are steps of B0 (64, 64, 64).
    EXPECT_EQ(p.base(7), QColor(64, 64, 64));
    // darker(130) divides the value by 1.3: 64 / 1.3 gives about 49 in each channel.
    EXPECT_EQ(p.base(16), QColor(64, 64, 64).darker(130));
}

TEST(StylePalette, FillReplacesTheKnownPlaceholdersOnly)
{
    // The exact count catches a placeholder added or dropped without this test being updated.
    EXPECT_EQ(styleSheetPlaceholders().size(), 66);
    EXPECT_FALSE(styleSheetPlaceholders().contains("lightSlider"));
    EXPECT_EQ(fillStyleSheet("color: <text>;"), "color: #aaffffff;");
    // Only exact, known names are replaced; a name of another case or an unknown one stays as
    // written.
    EXPECT_EQ(fillStyleSheet("a: <lightSlider>; b: <Text>; c: <nothing>;"),
              "a: <lightSlider>; b: <Text>; c: <nothing>;");
    const StylePalette& p = StylePalette::instance();
    EXPECT_EQ(fillStyleSheet("<windowTitleBar><darkDockTitleBar>"),
              p.windowTitleBar().name(QColor::HexArgb) + p.darkDockTitleBar().name(QColor::HexArgb));
    // Every name is its own colour: a placeholder that is the prefix of
    // another ("<window>", "<windowBorder>") does not disturb it.
    for (int i = 0; i < StylePalette::displayCount; ++i) {
        // Display indices without a colour, and 57, have no placeholder of their own to check.
        if (!p.display(i).isValid() || i == 57)
            continue;
        // The name list has no entries for display indices 32, 45, 52, 57 and 64, so index i maps
        // to i less the number of those below it: i = 60 gives 60 - 4 = 56.
        const QString name = styleSheetPlaceholders()[i - (i > 32) - (i > 45) - (i > 52) - (i > 57) - (i > 64)];
        EXPECT_EQ(fillStyleSheet("<" + name + ">"), p.display(i).name(QColor::HexArgb)) << qPrintable(name);
    }
}

TEST(StylePalette, PixelRatioBlocksSwitchWithTheDevicePixelRatio)
{
    // At ratio 1 the first value is in force and the second sits in a comment; at ratio 2 the two
    // swap places around the comment.
    const QString rules[] = {"padding: 2px 2px 2px 3/*1*/px;", "padding-left: 5/*3*/px;"};
    const QString rulesAt2[] = {"padding: 2px 2px 2px /*3*/1px;", "padding-left: /*5*/3px;"};
    const QString sheet = loadStyleSheet();
    // This process runs at ratio 1, so ratio 2 needs a child started with QT_SCALE_FACTOR=2.
    ASSERT_EQ(qApp->devicePixelRatio(), 1.0);
    for (const QString& rule : rules)
        EXPECT_TRUE(sheet.contains(rule)) << qPrintable(rule);

    QTemporaryDir home;
    const GuiTest::ChildResult result = GuiTest::runChild(
        QStringLiteral("FilledStyleSheet"), home.path(), {QStringLiteral("QT_SCALE_FACTOR=2")});
    ASSERT_EQ(result.exitCode, 0);
    for (const QString& rule : rulesAt2)
        EXPECT_TRUE(result.output.contains(rule)) << qPrintable(rule);
    // Both ratios have the same number of comments: switching moves values into and out of
    // comments without adding or dropping any.
    EXPECT_EQ(result.output.count("/*"), sheet.count("/*"));
}

TEST(StylePalette, MatchLuminanceBringsTheFirstColourToTheSecondsLuma)
{
    const QColor black(0, 0, 0), accent(186, 116, 46), grey(134, 134, 134);
    // Black has no channel to scale and stays black; a black target leaves the accent as it is.
    EXPECT_EQ(matchLuminance(black, grey), black);
    EXPECT_EQ(matchLuminance(accent, black), accent);
    const QColor matched = matchLuminance(accent, grey);
    // Within 1.5 of the grey's luma of 134, because of 8-bit rounding; the hue is kept exactly.
    EXPECT_NEAR(luma(matched), luma(grey), 1.5f);
    EXPECT_EQ(matched.hsvHue(), accent.hsvHue());
    EXPECT_EQ(matchLuminance(grey, grey), grey);
}

TEST(StylePalette, DisplayColoursPassTheMonitorTransform)
{
    const QColor colours[] = {{200, 40, 40}, {46, 116, 186}, {0, 255, 0}, {12, 34, 56}};
    // With the transform off, colours pass through unchanged and take the alpha given.
    setSrgbToMonitorTransform(false);
    for (const QColor& c : colours) {
        EXPECT_EQ(toDisplayColor(c.red(), c.green(), c.blue()), c);
        EXPECT_EQ(toDisplayColor(c.red(), c.green(), c.blue(), 77).alpha(), 77);
    }
    // A wide-gamut monitor shows saturated sRGB colours with smaller numbers.
    setMonitorProfile(proPhotoProfile());
    setSrgbToMonitorTransform(true);
    const QColor red = toDisplayColor(QColor(200, 40, 40, 99));
    EXPECT_NE(red.rgb(), QColor(200, 40, 40).rgb());
    EXPECT_LT(red.red(), 200);
    EXPECT_EQ(red.alpha(), 99);
    EXPECT_EQ(toDisplayColor(255, 255, 255), QColor(255, 255, 255));

    // Puts back the profile read from the desktop, so later tests in this process see their usual
    // transform.
    setMonitorProfile(readMonitorIccProfile(QApplication::desktop()->winId()));
    setSrgbToMonitorTransform(true);
}

TEST(StylePalette, ColouredIconsHaveTheAlphaOfTheirModeAndState)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("square.png");
    QImage square(8, 8, QImage::Format_ARGB32);
    // A black 8x8 square with one transparent corner pixel, to check that colouring keeps the
    // shape.
    square.fill(QColor(0, 0, 0, 255));
    square.setPixelColor(0, 0, Qt::transparent);
    ASSERT_TRUE(square.save(file));

    const QColor colour(10, 200, 30);
    // Normal/Off takes the first alpha, Active the second and Disabled the third; Normal/On comes
    // out at 229.
    const QIcon icon = createColoredIcon(file, colour, 100, 255, 40);
    struct Case {
        QIcon::Mode mode;
        QIcon::State state;
        int alpha;
    };
    const Case cases[] = {
        {QIcon::Normal, QIcon::Off, 100}, {QIcon::Normal, QIcon::On, 229},
        {QIcon::Active, QIcon::Off, 255}, {QIcon::Active, QIcon::On, 255},
        {QIcon::Disabled, QIcon::Off, 40}, {QIcon::Disabled, QIcon::On, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << "/" << c.state);
        const QImage image = icon.pixmap(QSize(8, 8), c.mode, c.state).toImage();
        ASSERT_EQ(image.size(), QSize(8, 8));
        const QColor pixel = image.pixelColor(4, 4);
        EXPECT_EQ(pixel.alpha(), c.alpha);
        // The colour is checked within 3 because alpha blending rounds the channels.
        EXPECT_NEAR(pixel.green(), 200, 3);
        EXPECT_NEAR(pixel.red(), 10, 3);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0); // the shape is kept
    }

    // A missing file gives a null icon and a null pixmap, not a blank image.
    EXPECT_TRUE(createColoredIcon(folder.filePath("missing.png"), colour, 1, 2, 3).isNull());
    EXPECT_TRUE(createColoredPixmap(folder.filePath("missing.png"), 10, colour).isNull());
}

TEST(StyleSheet, PlaceholdersAreKnownAndAllFilled)
{
    const QString raw = rawStyleSheet();
    const QSet<QString> known(styleSheetPlaceholders().begin(), styleSheetPlaceholders().end());
    QSet<QString> used;
    QRegularExpression placeholder(QStringLiteral("<([A-Za-z0-9_]+)>"));
    for (auto it = placeholder.globalMatch(raw); it.hasNext();)
        used.insert(it.next().captured(1));
    // At least 40 distinct names, so a regular expression that matched nothing could not pass.
    EXPECT_GE(used.size(), 40);
    for (const QString& name : used)
        EXPECT_TRUE(known.contains(name)) << qPrintable(name);

    const QString filled = loadStyleSheet();
    // No placeholder survives filling; the message shows the first one left.
    EXPECT_FALSE(filled.contains(placeholder)) << qPrintable(placeholder.match(filled).captured());
    // None of these character pairs remain in the loaded sheet.
    EXPECT_FALSE(filled.contains("/$") || filled.contains("$/") || filled.contains("/?") ||
                 filled.contains("?/"));
    // The application palette's window and text colours equal StylePalette's.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), StylePalette::instance().window());
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), StylePalette::instance().text());
}

TEST(StyleSheet, EveryImageExistsAtBothDensities)
{
    const QString raw = rawStyleSheet();
    QRegularExpression url(QStringLiteral("url\\((:/[^)]+)\\)"));
    int count = 0;
    for (auto it = url.globalMatch(raw); it.hasNext(); ++count) {
        const QString path = it.next().captured(1);
        EXPECT_FALSE(QImage(path).isNull()) << qPrintable(path);
        QString twin = path;
        twin.insert(twin.lastIndexOf('.'), "@2x");
        const QImage image(path), image2(twin);
        EXPECT_FALSE(image2.isNull()) << qPrintable(twin);
        EXPECT_EQ(image2.size(), image.size() * 2) << qPrintable(twin);
    }
    // More than 10 images found, so a regular expression that matched nothing could not pass.
    EXPECT_GT(count, 10);
}
