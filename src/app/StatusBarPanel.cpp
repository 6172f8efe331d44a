#include "app/StatusBarPanel.h"

#include "ui/look/StylePalette.h"
#include "ui_StatusBarPanel.h"

#include <QLayout>

namespace {

QString channelText(int value)
{
    if (value > 254)
        return QStringLiteral("100");
    return QString::number(float(value) * 0.39215687f, 'f', 1);
}

} // namespace

StatusBarPanel::StatusBarPanel(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::StatusBarPanel>())
{
    ui->setupUi(this);
    const QString style = QStringLiteral("qproperty-alignment: 'AlignVCenter | AlignRight'; color: %1");
    ui->labelR->setStyleSheet(style.arg(toDisplayColor(255, 64, 64).name()));
    ui->labelG->setStyleSheet(style.arg(toDisplayColor(64, 200, 64).name()));
    ui->labelB->setStyleSheet(style.arg(toDisplayColor(96, 160, 255).name()));
    clear();
}

StatusBarPanel::~StatusBarPanel() = default;

void StatusBarPanel::setDimensions(int width, int height)
{
    const float mp = float(width) * float(height) * 1e-6f;
    const QString megapixels =
        mp >= 10.0f ? QString::number(int(mp + 0.5f)) : QString::number(mp, 'f', 1);
    ui->labelDimensions->setText(
        QStringLiteral("%1x%2 [%3 Mpix]").arg(width).arg(height).arg(megapixels));
    relayout();
}

void StatusBarPanel::setZoom(float scale)
{
    ui->labelZoom->setText(QStringLiteral("%1%").arg(int(scale * 100.0f + 0.5f)));
    relayout();
}

void StatusBarPanel::setColor(const QColor& color)
{
    ui->labelR->setText(channelText(color.red()));
    ui->labelG->setText(channelText(color.green()));
    ui->labelB->setText(channelText(color.blue()));
    ui->labelUnit->setText(QStringLiteral("%"));
    relayout();
}

void StatusBarPanel::clearColor()
{
    ui->labelR->clear();
    ui->labelG->clear();
    ui->labelB->clear();
    ui->labelUnit->clear();
    relayout();
}

void StatusBarPanel::clear()
{
    ui->labelDimensions->clear();
    ui->labelZoom->clear();
    clearColor();
}

// The row takes its new width at once rather than at a later layout pass of
// the status bar: a text that waited for one could stay cut to its label's
// old width ("Dimensions: 5982") until another text changed.
void StatusBarPanel::relayout()
{
    // Activating first refreshes the size hints the inner row keeps.
    layout()->activate();
    adjustSize();
}
