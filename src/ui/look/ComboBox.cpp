#include "ui/look/ComboBox.h"

#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QtMath>

#include <algorithm>

ComboBox::ComboBox(QWidget* parent)
    : QComboBox(parent)
{
    if (auto* list = qobject_cast<QListView*>(view()))
        list->setSpacing(1);
}

void ComboBox::showPopup()
{
    QAbstractItemView* list = view();
    QStyleOptionComboBox box;
    initStyleOption(&box);
    int width = 0;
    if (style()->styleHint(QStyle::SH_ComboBox_Popup, &box, this)) {
        // Entries drawn as menu items. QComboBox widens the list to what the
        // box would need for its widest text, but an entry draws its text with
        // each '&' doubled (the mnemonic escape) and the style elides it by
        // that width: "VUO & TIFF-8" came out "VUO …IFF-8". Size the list the
        // box's way for the texts as the entries measure them.
        const QFontMetricsF metrics(font());
        qreal widest = 0;
        for (int row = 0; row < count(); ++row) {
            QString text = itemText(row);
            text.replace(QLatin1Char('&'), QLatin1String("&&"));
            widest = std::max(widest, metrics.horizontalAdvance(text));
        }
        width = style()->sizeFromContents(QStyle::CT_ComboBox, &box, QSize(qCeil(widest), height()), this).width();
    } else {
        // A plain list, which QComboBox keeps as wide as the box: its delegate
        // measures the entries.
        list->ensurePolished();
        width = list->sizeHintForColumn(modelColumn());
        if (auto* listView = qobject_cast<QListView*>(list))
            width += 2 * listView->spacing();
        const QMargins frame = list->contentsMargins();
        width += frame.left() + frame.right();
        if (list->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff && count() > maxVisibleItems())
            width += list->verticalScrollBar()->sizeHint().width();
    }
    // QComboBox opens the list no narrower than its minimum width and moves it
    // back onto the screen; no wider than the screen, it fits there.
    if (const QScreen* where = screen())
        width = std::min(width, where->availableGeometry().width());
    list->setMinimumWidth(width);
    QComboBox::showPopup();
}
