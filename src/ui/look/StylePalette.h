// The interface colours of the dark theme and what is built from them: the
// theme style sheet with its colour placeholders, the application palette,
// the program's proxy style and icons tinted from monochrome images.
//
// Base colours B0 to B71 are the design's sRGB colours; display colours are
// base colours passed through the sRGB-to-monitor transform, each with an
// alpha of its own and a name that is also its style-sheet placeholder
// ("<text>"). The palette is built once per process, on first use, after the
// monitor transform has been set up; the accent comes from "Style/palette".
// GUI thread only.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QProxyStyle>
#include <QString>

// Display colours by index and name. D32, D45, D52 and D64 have neither: they
// stay invalid. D57 (lightSlider) is not a placeholder.
#define VUO_DISPLAY_COLORS(X)                                                              \
    X(0, text) X(1, coloredText) X(2, disabledColoredText) X(3, lightText)                \
    X(4, selectedText) X(5, disabledText) X(6, window) X(7, disabledWindow)               \
    X(8, disabledWindowBorder) X(9, lightWindow) X(10, lightWindowBorder)                 \
    X(11, hoverWindow) X(12, hoverWindowBW) X(13, selectedWindow) X(14, windowBorder)     \
    X(15, darkWindow) X(16, darkWindowBorder) X(17, windowTitleBar)                       \
    X(18, windowTitleBarBorder) X(19, lightWindowTitleBarBorder) X(20, selectionColor)    \
    X(21, toolBar) X(22, lightToolBar) X(23, darkToolBar) X(24, lightToolBarBorder)       \
    X(25, darkToolBarBorder) X(26, toolButton) X(27, darkToolButton)                      \
    X(28, hoverToolButton) X(29, toolButtonBorder) X(30, lightHoverToolButton)            \
    X(31, darkHoverToolButton) X(33, checkedToolButtonBorder)                             \
    X(34, lightCheckedToolButton) X(35, darkCheckedToolButton) X(36, pushButton)          \
    X(37, pushButtonBorder) X(38, lightPushButton) X(39, darkPushButton)                  \
    X(40, hoverPushButton) X(41, lightHoverPushButton) X(42, darkHoverPushButton)         \
    X(43, lightPressedPushButton) X(44, darkPressedPushButton)                            \
    X(46, lightCheckedPushButton) X(47, darkCheckedPushButton)                            \
    X(48, disabledCheckedPushButton) X(49, disabledPushButton)                            \
    X(50, lightDisabledPushButton) X(51, darkDisabledPushButton)                          \
    X(53, lightHoverClosePushButton) X(54, darkHoverClosePushButton)                      \
    X(55, darkPressedClosePushButton) X(56, slider) X(57, lightSlider)                    \
    X(58, coloredSlider) X(59, sliderBorder) X(60, sliderButton)                          \
    X(61, sliderButtonBorder) X(62, lightSliderButton) X(63, darkSliderButton)            \
    X(65, lightHoverSliderButton) X(66, darkHoverSliderButton)                            \
    X(67, darkPressedSliderButton) X(68, dockTitleBar) X(69, lightDockTitleBar)           \
    X(70, darkDockTitleBar)

class StylePalette {
public:
    static constexpr int baseCount = 72;
    static constexpr int displayCount = 71;

    static const StylePalette& instance();

    const QColor& base(int index) const { return base_[index]; }
    const QColor& display(int index) const { return display_[index]; }

#define VUO_DISPLAY_ACCESSOR(index, name) \
    const QColor& name() const { return display_[index]; }
    VUO_DISPLAY_COLORS(VUO_DISPLAY_ACCESSOR)
#undef VUO_DISPLAY_ACCESSOR

    // The accent B1 for a "Style/palette" value: 0 brown, anything else blue.
    static QColor accentColor(int paletteSetting);

private:
    StylePalette();

    QColor base_[baseCount];
    QColor display_[displayCount];
};

// p with the luma (0.299 R + 0.587 G + 0.114 B) of q, through QColor::lighter;
// p itself when either is black.
QColor matchLuminance(const QColor& p, const QColor& q);

// An sRGB colour as the monitor shows it, with the given alpha; unchanged
// while the display is not colour-managed.
QColor toDisplayColor(int r, int g, int b, int alpha);
QColor toDisplayColor(int r, int g, int b);
QColor toDisplayColor(const QColor& color); // keeps the colour's alpha

// Replaces every "<name>" of the 66 placeholders by its display colour as
// "#aarrggbb" and resolves the pixel-ratio blocks: "/$...$/" is used at a
// device pixel ratio of 1, "/?...?/" above it; the other becomes a comment.
QString fillStyleSheet(QString text);
// The placeholder names fillStyleSheet knows, in index order.
const QStringList& styleSheetPlaceholders();

// The filled ":/Style.css"; installs the application palette on the way.
QString loadStyleSheet();

// The image's shape and coverage in the colour at the given alpha; a null
// pixmap when the file does not load.
QPixmap createColoredPixmap(const QString& imageFile, int alpha, const QColor& color);
// One image in one colour: alpha a when normal, b * 9 / 10 when normal and
// on, b when active, c when disabled.
QIcon createColoredIcon(const QString& imageFile, const QColor& color, int a, int b, int c);

// Registers the look's compiled resources (":/Style.css", ":/Style/...");
// the functions above do it themselves, other users of the images call it first.
void initLookResources();

// The program's style: the platform's default under it, texts of buttons one
// pixel higher.
class Style : public QProxyStyle {
    Q_OBJECT
public:
    Style();

    void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                      bool enabled, const QString& text,
                      QPalette::ColorRole textRole = QPalette::NoRole) const override;
};
