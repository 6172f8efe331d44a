/*
 * Builds the JPEG save options form in code and ties the quality preset box to the quality spin
 * box through JpegQuality, so that setting either one moves the other. The constructor loads the
 * "JpegDialog/..." settings through the controls and lets the connected slots bring the preset and
 * the GPS box into line. execute runs the dialog and writes the four values back whatever the
 * outcome, and the getters read the controls directly.
 */
#include "app/SaveJpegDialog.h"

#include "app/JpegQuality.h"
#include "ui/look/ComboBox.h"
#include "ui/look/Settings.h"
#include "ui/look/SpinBox.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

namespace Ui {
// The quality row is on top, with the preset box and the spin box side by side; the three check
// boxes stand below it in column 1.
class SaveJpegDialog {
public:
    QGridLayout* gridLayout;
    QLabel* label;
    QHBoxLayout* horizontalLayout;
    ComboBox* qualityComboBox;
    SpinBox* qualitySpinBox;
    QCheckBox* storeExif;
    QCheckBox* storeGps;
    QCheckBox* convertToSrgb;

    void setupUi(QWidget* widget)
    {
        widget->setObjectName(QStringLiteral("SaveJpegDialog"));
        widget->resize(250, 98);
        gridLayout = new QGridLayout(widget);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setContentsMargins(10, 8, 10, 6);
        gridLayout->setHorizontalSpacing(10);
        gridLayout->setVerticalSpacing(2);
        label = new QLabel(widget);
        label->setObjectName(QStringLiteral("label"));
        gridLayout->addWidget(label, 0, 0);
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(2);
        qualityComboBox = new ComboBox(widget);
        qualityComboBox->setObjectName(QStringLiteral("qualityComboBox"));
        qualityComboBox->setMinimumWidth(72);
        qualityComboBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        horizontalLayout->addWidget(qualityComboBox);
        qualitySpinBox = new SpinBox(widget);
        qualitySpinBox->setObjectName(QStringLiteral("qualitySpinBox"));
        // Quality runs from 1 to 100, with 90 until the stored value replaces it.
        qualitySpinBox->setRange(1, 100);
        qualitySpinBox->setValue(90);
        horizontalLayout->addWidget(qualitySpinBox);
        gridLayout->addLayout(horizontalLayout, 0, 1);
        storeExif = new QCheckBox(widget);
        storeExif->setObjectName(QStringLiteral("storeExif"));
        gridLayout->addWidget(storeExif, 1, 1);
        storeGps = new QCheckBox(widget);
        storeGps->setObjectName(QStringLiteral("storeGps"));
        // Starts disabled; storeExifToggled enables it once EXIF is checked.
        storeGps->setEnabled(false);
        gridLayout->addWidget(storeGps, 2, 1);
        convertToSrgb = new QCheckBox(widget);
        convertToSrgb->setObjectName(QStringLiteral("convertToSrgb"));
        convertToSrgb->setChecked(true);
        gridLayout->addWidget(convertToSrgb, 3, 1);
        QWidget::setTabOrder(qualityComboBox, qualitySpinBox);
        QWidget::setTabOrder(qualitySpinBox, storeExif);
        QWidget::setTabOrder(storeExif, storeGps);
        QWidget::setTabOrder(storeGps, convertToSrgb);
        retranslateUi();
    }

    void retranslateUi()
    {
        label->setText(QCoreApplication::translate("SaveJpegDialog", "Image quality"));
        storeExif->setText(QCoreApplication::translate("SaveJpegDialog", "Store EXIF data"));
        storeGps->setText(QCoreApplication::translate("SaveJpegDialog", "Store GPS data"));
        convertToSrgb->setText(QCoreApplication::translate("SaveJpegDialog", "Convert to sRGB"));
    }
};
} // namespace Ui

SaveJpegDialog::SaveJpegDialog(QWidget* parent)
    : MSDialog(parent, OkCancelSet)
    , form(std::make_unique<Ui::SaveJpegDialog>())
{
    form->setupUi(contentWidget());
    // Fonts here run wider than the form was laid out for: never clip it.
    contentWidget()->resize(contentWidget()->size().expandedTo(contentWidget()->minimumSizeHint()));
    fixContentSize();
    setTitle(tr("Save as JPEG"));

    JpegQuality::fillPresets(form->qualityComboBox, "SaveJpegDialog");
    // Index 1 is chosen before the connections exist, so it pushes no value into the spin box; the
    // stored quality set below then moves the preset.
    form->qualityComboBox->setCurrentIndex(1);

    // QOverload picks the int signal, because the combo box and the spin box each have more than
    // one signal of that name.
    connect(form->qualityComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SaveJpegDialog::qualityComboBox_currentIndexChanged);
    connect(form->qualitySpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &SaveJpegDialog::qualitySpinBox_valueChanged);
    connect(form->storeExif, &QCheckBox::toggled, this, &SaveJpegDialog::storeExifToggled);

    // Applied through the connections: a stored quality moves the preset, a
    // stored "storeExif" enables "storeGps".
    form->qualitySpinBox->setValue(Settings::value(QStringLiteral("JpegDialog/quality"), 90).toInt());
    // Set before storeGps, so its toggled signal settles whether GPS is enabled. A stored false
    // leaves the box unchanged, and it stays disabled as setupUi left it.
    form->storeExif->setChecked(Settings::value(QStringLiteral("JpegDialog/storeExif"), false).toBool());
    form->storeGps->setChecked(Settings::value(QStringLiteral("JpegDialog/storeGps"), false).toBool());
    form->convertToSrgb->setChecked(Settings::value(QStringLiteral("JpegDialog/convertToSrgb"), true).toBool());
}

SaveJpegDialog::~SaveJpegDialog() = default;

int SaveJpegDialog::execute()
{
    const int result = MSDialog::execute();
    // Written even after Cancel, so the next dialog opens as this one closed.
    Settings::setValue(QStringLiteral("JpegDialog/quality"), quality());
    Settings::setValue(QStringLiteral("JpegDialog/storeExif"), storeExif());
    Settings::setValue(QStringLiteral("JpegDialog/storeGps"), storeGps());
    Settings::setValue(QStringLiteral("JpegDialog/convertToSrgb"), convertToSrgb());
    return result;
}

int SaveJpegDialog::quality() const
{
    // The getters read the controls, so they are valid only while the form object lives, which is
    // as long as the dialog.
    return form->qualitySpinBox->value();
}

bool SaveJpegDialog::storeExif() const
{
    return form->storeExif->isChecked();
}

bool SaveJpegDialog::storeGps() const
{
    return form->storeGps->isChecked();
}

bool SaveJpegDialog::convertToSrgb() const
{
    return form->convertToSrgb->isChecked();
}

void SaveJpegDialog::qualityComboBox_currentIndexChanged(int index)
{
    // JpegQuality decides what value each preset index puts into the spin box.
    JpegQuality::presetChosen(index, form->qualitySpinBox);
}

void SaveJpegDialog::qualitySpinBox_valueChanged(int value)
{
    // The reverse direction: a typed quality picks the matching preset in the box.
    JpegQuality::qualityChanged(value, form->qualityComboBox);
}

void SaveJpegDialog::storeExifToggled(bool checked)
{
    // GPS can be chosen only together with EXIF. Its check is kept while disabled, and storeGps()
    // still reports it.
    form->storeGps->setEnabled(checked);
}
