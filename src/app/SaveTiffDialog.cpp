/*
 * Builds the TIFF save options form in code, with two radio buttons for bit depth and check boxes
 * for EXIF, GPS and conversion to sRGB. The constructor restores the "TiffDialog/..." settings
 * into the controls, execute writes them back after any close, and the getters read the controls.
 */
#include "app/SaveTiffDialog.h"

#include "ui/look/Settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QRadioButton>

namespace Ui {
// Depth buttons stand in column 0 and check boxes in column 1, which takes the spare width.
// Defaults before the stored values: 16 bit, EXIF and GPS on, sRGB off.
class SaveTiffDialog {
public:
    QGridLayout* gridLayout;
    QRadioButton* depth8bit;
    QRadioButton* depth16bit;
    QCheckBox* storeExif;
    QCheckBox* storeGps;
    QCheckBox* convertToSrgb;

    void setupUi(QWidget* widget)
    {
        widget->setObjectName(QStringLiteral("SaveTiffDialog"));
        widget->resize(233, 76);
        gridLayout = new QGridLayout(widget);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setContentsMargins(8, 3, 8, 6);
        gridLayout->setHorizontalSpacing(32);
        gridLayout->setVerticalSpacing(2);
        // Fixed texts, not translated.
        depth8bit = new QRadioButton(QStringLiteral("8 bit"), widget);
        depth8bit->setObjectName(QStringLiteral("depth8bit"));
        gridLayout->addWidget(depth8bit, 0, 0);
        depth16bit = new QRadioButton(QStringLiteral("16 bit"), widget);
        depth16bit->setObjectName(QStringLiteral("depth16bit"));
        // The two radio buttons share a parent and so exclude each other; 16 bit is the default.
        depth16bit->setChecked(true);
        gridLayout->addWidget(depth16bit, 1, 0);
        storeExif = new QCheckBox(widget);
        storeExif->setObjectName(QStringLiteral("storeExif"));
        storeExif->setChecked(true);
        gridLayout->addWidget(storeExif, 0, 1);
        storeGps = new QCheckBox(widget);
        storeGps->setObjectName(QStringLiteral("storeGps"));
        storeGps->setChecked(true);
        gridLayout->addWidget(storeGps, 1, 1);
        convertToSrgb = new QCheckBox(widget);
        convertToSrgb->setObjectName(QStringLiteral("convertToSrgb"));
        gridLayout->addWidget(convertToSrgb, 2, 1);
        gridLayout->setColumnStretch(1, 1);
        QWidget::setTabOrder(depth8bit, depth16bit);
        QWidget::setTabOrder(depth16bit, storeExif);
        QWidget::setTabOrder(storeExif, storeGps);
        QWidget::setTabOrder(storeGps, convertToSrgb);
        retranslateUi();
    }

    void retranslateUi()
    {
        storeExif->setText(QCoreApplication::translate("SaveTiffDialog", "Store EXIF data"));
        storeGps->setText(QCoreApplication::translate("SaveTiffDialog", "Store GPS data"));
        convertToSrgb->setText(QCoreApplication::translate("SaveTiffDialog", "Convert to sRGB"));
    }
};
} // namespace Ui

SaveTiffDialog::SaveTiffDialog(QWidget* parent)
    : MSDialog(parent, OkCancelSet)
    , form(std::make_unique<Ui::SaveTiffDialog>())
{
    form->setupUi(contentWidget());
    // Fonts here run wider than the form was laid out for: never clip it.
    contentWidget()->resize(contentWidget()->size().expandedTo(contentWidget()->minimumSizeHint()));
    fixContentSize();
    setTitle(tr("Save as TIFF"));
    // Connected before the stored values go in, so a stored storeExif of false unchecks the box
    // from its default and disables storeGps through the slot.
    connect(form->storeExif, &QCheckBox::toggled, this, &SaveTiffDialog::storeExifToggled);

    // Only 8 bit needs setting: checking it unchecks 16 bit, which is already checked otherwise.
    if (Settings::value(QStringLiteral("TiffDialog/depth8bit"), false).toBool())
        form->depth8bit->setChecked(true);
    form->storeExif->setChecked(Settings::value(QStringLiteral("TiffDialog/storeExif"), true).toBool());
    form->storeGps->setChecked(Settings::value(QStringLiteral("TiffDialog/storeGps"), true).toBool());
    form->convertToSrgb->setChecked(Settings::value(QStringLiteral("TiffDialog/convertToSrgb"), false).toBool());
}

SaveTiffDialog::~SaveTiffDialog() = default;

int SaveTiffDialog::execute()
{
    const int result = MSDialog::execute();
    // Written after either button, so the next dialog opens with these choices.
    Settings::setValue(QStringLiteral("TiffDialog/depth8bit"), depth8bit());
    Settings::setValue(QStringLiteral("TiffDialog/storeExif"), storeExif());
    Settings::setValue(QStringLiteral("TiffDialog/storeGps"), storeGps());
    Settings::setValue(QStringLiteral("TiffDialog/convertToSrgb"), convertToSrgb());
    return result;
}

// False means 16 bit, the only other choice.
bool SaveTiffDialog::depth8bit() const
{
    return form->depth8bit->isChecked();
}

bool SaveTiffDialog::storeExif() const
{
    return form->storeExif->isChecked();
}

bool SaveTiffDialog::storeGps() const
{
    return form->storeGps->isChecked();
}

bool SaveTiffDialog::convertToSrgb() const
{
    return form->convertToSrgb->isChecked();
}

void SaveTiffDialog::storeExifToggled(bool checked)
{
    // GPS can be chosen only together with EXIF; its check is kept while disabled and still read
    // by storeGps().
    form->storeGps->setEnabled(checked);
}
