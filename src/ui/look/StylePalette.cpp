/*
 * Builds the dark theme's colours once and applies them. StylePalette derives 72 base colours from
 * a few fixed ones and the "Style/palette" accent, then passes them through the monitor transform
 * to get display colours. fillStyleSheet puts those display colours in place of the style sheet's
 * placeholders, and loadStyleSheet reads the sheet and installs a QApplication palette built from
 * the same colours. The tinting functions and loadStyleSheet first call initLookResources, which
 * registers the compiled resources once.
 */
#include "ui/look/StylePalette.h"

#include "imagefiles/IccProfile.h"
#include "ui/look/Settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this plain static wrapper.
static void initLookResourcesOutsideNamespace()
{
    Q_INIT_RESOURCE(look);
}

void initLookResources()
{
    // The comma expression runs the registration while a function-local static is initialised, so
    // it happens once however often this is called.
    static const bool done = (initLookResourcesOutsideNamespace(), true);
    (void)done;
}

namespace {

QColor lighter(const QColor& c, int factor) { return c.lighter(factor); }
QColor darker(const QColor& c, int factor) { return c.darker(factor); }

} // namespace

QColor StylePalette::accentColor(int paletteSetting)
{
    return paletteSetting == 0 ? QColor(186, 116, 46) : QColor(30, 65, 100);
}

const StylePalette& StylePalette::instance()
{
    static const StylePalette palette;
    return palette;
}

StylePalette::StylePalette()
{
    // Each entry is built only from fixed colours or lower-numbered entries, so these assignments
    // must keep their order: an entry read before it is set is still an invalid QColor.
    QColor* B = base_;
    const auto L = lighter;
    const auto D = darker;
    const auto M = matchLuminance;

    B[0] = QColor(64, 64, 64);
    // The accent is read from the settings only when the palette is first built; a later change to
    // the setting does not reach this instance.
    B[1] = accentColor(Settings::value(QStringLiteral("Style/palette"), 0).toInt());
    B[2] = QColor(46, 116, 186);
    B[3] = QColor(255, 255, 255);
    B[4] = QColor(200, 40, 40);
    // M gives the accent the luma of the grey computed beside it, so the accent shades follow the
    // same steps as the greys.
    B[5] = M(B[1], L(B[0], 210));
    B[6] = M(B[1], L(B[0], 190));
    B[7] = B[0];
    B[8] = D(B[7], 103);
    B[9] = D(B[7], 130);
    B[10] = L(B[7], 115);
    B[11] = L(B[7], 280);
    B[12] = M(B[1], L(B[7], 155));
    B[13] = L(B[7], 130);
    B[14] = M(B[1], L(B[7], 135));
    B[15] = D(B[7], 160);
    B[16] = D(B[7], 130);
    B[17] = D(B[16], 160);
    B[18] = D(B[7], 260);
    B[19] = D(B[18], 150);
    B[20] = L(B[18], 150);
    B[21] = M(B[2], B[12]);
    B[22] = L(B[7], 125);
    B[23] = L(B[22], 111);
    B[24] = L(B[22], 91);
    B[25] = L(B[22], 125);
    B[26] = D(B[22], 160);
    B[27] = M(B[1], B[22]);
    B[28] = L(B[27], 91);
    B[29] = L(B[27], 147);
    B[30] = L(B[29], 111);
    B[31] = L(B[29], 111);
    B[32] = L(B[29], 91);
    B[33] = L(B[27], 125);
    B[34] = B[30];
    B[35] = L(B[33], 111);
    B[36] = L(B[33], 91);
    B[37] = L(B[7], 130);
    B[38] = B[15];
    B[39] = L(B[37], 120);
    B[40] = L(B[37], 80);
    B[41] = M(B[1], L(B[37], 130));
    B[42] = L(B[41], 120);
    B[43] = L(B[41], 80);
    B[44] = M(B[1], B[39]);
    B[45] = M(B[1], B[40]);
    B[46] = L(B[37], 120);
    B[47] = M(B[1], L(B[46], 120));
    B[48] = M(B[1], L(B[46], 80));
    B[49] = M(B[1], L(B[46], 90));
    B[50] = B[7];
    B[51] = L(B[50], 103);
    B[52] = B[40];
    B[53] = M(B[4], B[37]);
    B[54] = L(B[53], 120);
    B[55] = L(B[53], 80);
    B[56] = M(B[4], L(B[37], 60));
    B[57] = L(B[7], 160);
    B[58] = L(B[57], 120);
    B[59] = M(B[1], B[58]);
    B[60] = D(B[7], 120);
    B[61] = L(B[57], 145);
    B[62] = D(B[61], 320);
    B[63] = L(B[61], 130);
    B[64] = L(B[61], 70);
    B[65] = M(B[1], L(B[61], 130));
    B[66] = L(B[65], 130);
    B[67] = L(B[65], 70);
    B[68] = M(B[1], B[64]);
    B[69] = D(B[7], 173);
    B[70] = L(B[69], 130);
    B[71] = L(B[69], 70);

    const auto show = [](const QColor& c, int alpha) {
        return toDisplayColor(c.red(), c.green(), c.blue(), alpha);
    };
    // Display colour k comes from base k + 1 at full alpha; display 6 (window), for example, comes
    // from B7, which equals B0. The lines below then replace entries 0 to 5 and 48 with other
    // bases or alphas.
    for (int k = 6; k < displayCount; ++k)
        display_[k] = show(B[k + 1], 255);
    display_[0] = show(B[3], 170);
    display_[1] = show(B[5], 255);
    display_[2] = show(B[6], 128);
    display_[3] = show(B[3], 210);
    display_[4] = show(B[3], 189);
    display_[5] = show(B[3], 50);
    display_[48] = show(B[49], 128);
    // These four indexes have no name or placeholder and are left as invalid colours.
    for (int unused : {32, 45, 52, 64})
        display_[unused] = QColor();
}

QColor matchLuminance(const QColor& p, const QColor& q)
{
    const auto luma = [](const QColor& c) {
        return 0.299f * float(c.red()) + 0.587f * float(c.green()) + 0.114f * float(c.blue());
    };
    const float lp = luma(p);
    // The luma ratio as a percentage: p of luma 100 and q of luma 150 give lighter(150). A black p
    // or q gives 0, and QColor::lighter returns p unchanged for a factor of 0 or less.
    const int factor = lp > 0.0f ? int(luma(q) * 100.0f / lp) : 0;
    return p.lighter(factor);
}

QColor toDisplayColor(int r, int g, int b, int alpha)
{
    // Multiplying by 257 spreads 0..255 over the full 16-bit range (255 × 257 = 65535). After the
    // in-place transform of this one pixel, dividing by 257 maps the result back.
    unsigned short rgb[3] = {static_cast<unsigned short>(r * 257), static_cast<unsigned short>(g * 257),
                             static_cast<unsigned short>(b * 257)};
    srgbToMonitorTransform()(rgb, 1);
    return QColor(rgb[0] / 257, rgb[1] / 257, rgb[2] / 257, alpha);
}

QColor toDisplayColor(int r, int g, int b)
{
    return toDisplayColor(r, g, b, 255);
}

QColor toDisplayColor(const QColor& color)
{
    return toDisplayColor(color.red(), color.green(), color.blue(), color.alpha());
}

const QStringList& styleSheetPlaceholders()
{
    // Built once from the same colour list as fillStyleSheet, with lightSlider dropped to match
    // its skipping of index 57, so both give the same 66 names in index order.
    static const QStringList names = [] {
        QStringList list;
#define VUO_PLACEHOLDER_NAME(index, name) list.append(QStringLiteral(#name));
        VUO_DISPLAY_COLORS(VUO_PLACEHOLDER_NAME)
#undef VUO_PLACEHOLDER_NAME
        list.removeOne(QStringLiteral("lightSlider"));
        return list;
    }();
    return names;
}

QString fillStyleSheet(QString text)
{
    const StylePalette& palette = StylePalette::instance();
    struct Placeholder {
        int index;
        QString pattern;
    };
    static const std::vector<Placeholder> placeholders = [] {
        std::vector<Placeholder> list;
// Patterns keep their angle brackets, so "<text>" never matches inside "<coloredText>" or
// "<lightText>".
#define VUO_PLACEHOLDER(index, name) \
        if (index != 57)             \
            list.push_back({index, QStringLiteral("<" #name ">")});
        VUO_DISPLAY_COLORS(VUO_PLACEHOLDER)
#undef VUO_PLACEHOLDER
        return list;
    }();
    // Written as "#aarrggbb" so that each placeholder also carries its colour's alpha.
    for (const Placeholder& p : placeholders)
        text.replace(p.pattern, palette.display(p.index).name(QColor::HexArgb));

    // Without a QGuiApplication, the ratio-1 branch is taken.
    if (qGuiApp && qGuiApp->devicePixelRatio() > 1) {
        // Above a ratio of 1, "/$...$/" becomes a comment and the "/?" and "?/" markers vanish,
        // leaving their contents; the else branch does the reverse.
        text.replace(QStringLiteral("/$"), QStringLiteral("/*"));
        text.replace(QStringLiteral("$/"), QStringLiteral("*/"));
        text.replace(QStringLiteral("/?"), QString());
        text.replace(QStringLiteral("?/"), QString());
    } else {
        text.replace(QStringLiteral("/$"), QString());
        text.replace(QStringLiteral("$/"), QString());
        text.replace(QStringLiteral("/?"), QStringLiteral("/*"));
        text.replace(QStringLiteral("?/"), QStringLiteral("*/"));
    }
    return text;
}

QString loadStyleSheet()
{
    initLookResources();
    QString text;
    // A sheet that fails to open leaves the text empty; the palette is still installed and an
    // empty string is returned.
    QFile file(QStringLiteral(":/Style.css"));
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        // Everything from the first zero byte on is dropped before the bytes are decoded.
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        text = QString::fromUtf8(bytes);
    }

    const StylePalette& p = StylePalette::instance();
    QPalette palette;
    palette.setBrush(QPalette::Dark, p.windowBorder());
    palette.setBrush(QPalette::Window, p.window());
    palette.setBrush(QPalette::WindowText, p.text());
    palette.setBrush(QPalette::Text, p.text());
    palette.setBrush(QPalette::HighlightedText, p.lightText());
    palette.setBrush(QPalette::Highlight, toDisplayColor(0, 160, 255, 255));
    // Installed before the sheet is filled. The highlight is a fixed colour sent through the same
    // monitor transform, not one of the palette's entries.
    QApplication::setPalette(palette);

    return fillStyleSheet(text);
}

QPixmap createColoredPixmap(const QString& imageFile, int alpha, const QColor& color)
{
    initLookResources();
    QPixmap pixmap(imageFile);
    if (pixmap.isNull())
        return pixmap;
    QPainter painter(&pixmap);
    // SourceIn keeps the fill only where the image has coverage, so the result has the image's
    // shape in the given colour and alpha; the colour's own alpha is ignored.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), QColor(color.red(), color.green(), color.blue(), alpha));
    return pixmap;
}

QIcon createColoredIcon(const QString& imageFile, const QColor& color, int a, int b, int c)
{
    QIcon icon;
    const QPixmap normal = createColoredPixmap(imageFile, a, color);
    // An image that does not load yields an empty icon rather than one made of null pixmaps.
    if (normal.isNull())
        return icon;
    icon.addPixmap(normal, QIcon::Normal, QIcon::Off);
    // Integer arithmetic: b = 200 gives 180, and b = 5 gives 4.
    icon.addPixmap(createColoredPixmap(imageFile, b * 9 / 10, color), QIcon::Normal, QIcon::On);
    const QPixmap active = createColoredPixmap(imageFile, b, color);
    icon.addPixmap(active, QIcon::Active, QIcon::Off);
    icon.addPixmap(active, QIcon::Active, QIcon::On);
    const QPixmap disabled = createColoredPixmap(imageFile, c, color);
    icon.addPixmap(disabled, QIcon::Disabled, QIcon::Off);
    icon.addPixmap(disabled, QIcon::Disabled, QIcon::On);
    return icon;
}

// Every widget is drawn by the Fusion style; this proxy changes only item text.
Style::Style()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void Style::drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                         bool enabled, const QString& text, QPalette::ColorRole textRole) const
{
    QRect r = rect;
    // Text painted directly onto a button widget has its rectangle moved up one pixel. Other paint
    // devices, such as pixmaps, are not widgets and keep the given rectangle.
    if (qobject_cast<QAbstractButton*>(dynamic_cast<QWidget*>(painter->device())))
        r.adjust(0, -1, 0, -1);
    QProxyStyle::drawItemText(painter, r, flags, palette, enabled, text, textRole);
}
