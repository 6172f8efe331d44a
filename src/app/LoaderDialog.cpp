/*
 * Builds the loading-options dialog, restores its choices from settings and saves them after each
 * run. Ui::LoaderDialog lays out two grid columns: size reduction on the left, and the four
 * processing check boxes and the colour profile combo on the right. The constructor fills the size
 * list and restores stored values. exec fills the profile list for the source kind, forces
 * alignment and ghost removal off for a single image, runs the dialog, copies the check states
 * into align, ghosts, panorama and luminance, and stores everything. scale reads the size combo
 * afterwards, and colorProfile also depends on the hdr and raw flags exec set.
 */
#include "app/LoaderDialog.h"

#include "app/ProfileTexts.h"
#include "ui/look/ComboBox.h"
#include "ui/look/Settings.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace Ui {
// The widget pointers are raw. Every widget is created with a parent, or added to a layout that
// has one, so Qt deletes them with the dialog.
class LoaderDialog {
public:
    QGridLayout* gridLayout;
    QWidget* widget;
    QVBoxLayout* verticalLayout_2;
    QHBoxLayout* horizontalLayout;
    QLabel* label;
    ComboBox* sizeReduction;
    QHBoxLayout* horizontalLayout_2;
    QLabel* colorProfileLabel;
    QWidget* widget_2;
    QVBoxLayout* verticalLayout;
    QCheckBox* alignImages;
    QCheckBox* removeGhosts;
    QCheckBox* autoLuminance;
    QCheckBox* panoramaMode;
    ComboBox* colorProfiles;

    // Creates every member, so it must run before any member is used. It ends with retranslateUi,
    // which needs the labels and check boxes to exist.
    void setupUi(QWidget* dialog)
    {
        dialog->setObjectName(QStringLiteral("LoaderDialog"));
        dialog->resize(317, 132);
        gridLayout = new QGridLayout(dialog);
        gridLayout->setObjectName(QStringLiteral("gridLayout"));
        gridLayout->setSpacing(0);
        gridLayout->setContentsMargins(0, 0, 0, 0);

        widget = new QWidget(dialog);
        widget->setObjectName(QStringLiteral("widget"));
        verticalLayout_2 = new QVBoxLayout(widget);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setSpacing(0);
        // Keeps the style's left margin and sets top 8, right 0 and bottom 2.
        verticalLayout_2->setContentsMargins(verticalLayout_2->contentsMargins().left(), 8, 0, 2);
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(6);
        horizontalLayout->setContentsMargins(0, 0, 15, 0);
        label = new QLabel(widget);
        label->setObjectName(QStringLiteral("label"));
        label->setStyleSheet(QStringLiteral("margin-top: -1px"));
        horizontalLayout->addWidget(label);
        sizeReduction = new ComboBox(widget);
        sizeReduction->setObjectName(QStringLiteral("sizeReduction"));
        sizeReduction->setMinimumWidth(64);
        sizeReduction->setMaximumWidth(65);
        horizontalLayout->addWidget(sizeReduction);
        verticalLayout_2->addLayout(horizontalLayout);
        // The expanding spacer pushes the profile label to the bottom of the left column.
        verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        // The expanding spacer pushes the label to the right edge of its column, toward the combo
        // in the other column.
        horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        colorProfileLabel = new QLabel(widget);
        colorProfileLabel->setObjectName(QStringLiteral("colorProfileLabel"));
        horizontalLayout_2->addWidget(colorProfileLabel);
        verticalLayout_2->addLayout(horizontalLayout_2);
        gridLayout->addWidget(widget, 0, 0);

        widget_2 = new QWidget(dialog);
        widget_2->setObjectName(QStringLiteral("widget_2"));
        verticalLayout = new QVBoxLayout(widget_2);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(6, 12, 3, 0);
        alignImages = new QCheckBox(widget_2);
        alignImages->setObjectName(QStringLiteral("alignImages"));
        // Three boxes start checked and panoramaMode does not, the same defaults the constructor
        // passes to Settings::value.
        alignImages->setChecked(true);
        verticalLayout->addWidget(alignImages);
        removeGhosts = new QCheckBox(widget_2);
        removeGhosts->setObjectName(QStringLiteral("removeGhosts"));
        removeGhosts->setChecked(true);
        verticalLayout->addWidget(removeGhosts);
        autoLuminance = new QCheckBox(widget_2);
        autoLuminance->setObjectName(QStringLiteral("autoLuminance"));
        autoLuminance->setChecked(true);
        verticalLayout->addWidget(autoLuminance);
        panoramaMode = new QCheckBox(widget_2);
        panoramaMode->setObjectName(QStringLiteral("panoramaMode"));
        verticalLayout->addWidget(panoramaMode);
        colorProfiles = new ComboBox(widget_2);
        colorProfiles->setObjectName(QStringLiteral("colorProfiles"));
        colorProfiles->setFixedWidth(130);
        verticalLayout->addWidget(colorProfiles);
        gridLayout->addWidget(widget_2, 0, 1);

        // Tab order follows the visual order: size, the four check boxes, then the profile combo.
        QWidget::setTabOrder(sizeReduction, alignImages);
        QWidget::setTabOrder(alignImages, removeGhosts);
        QWidget::setTabOrder(removeGhosts, autoLuminance);
        QWidget::setTabOrder(autoLuminance, panoramaMode);
        QWidget::setTabOrder(panoramaMode, colorProfiles);
        retranslateUi();
    }

    void retranslateUi()
    {
        label->setText(QCoreApplication::translate("LoaderDialog", "Size reduction"));
        colorProfileLabel->setText(QCoreApplication::translate("LoaderDialog", "Color profile"));
        alignImages->setText(QCoreApplication::translate("LoaderDialog", "Aligning images"));
        removeGhosts->setText(QCoreApplication::translate("LoaderDialog", "Ghosts reduction"));
        autoLuminance->setText(QCoreApplication::translate("LoaderDialog", "Auto luminance"));
        panoramaMode->setText(QCoreApplication::translate("LoaderDialog", "360\u00b0 Panorama mode"));
    }
};
} // namespace Ui

namespace {

// Settings keys, read by the constructor and exec and written after each exec.
const char* const kSizeKey = "LoaderDialog/sizeReduction";
const char* const kAlignKey = "LoaderDialog/alignImages";
const char* const kGhostsKey = "LoaderDialog/removeGhosts";
const char* const kPanoramaKey = "LoaderDialog/panoramaMode";
const char* const kLuminanceKey = "LoaderDialog/autoLuminance";
const char* const kLoaderHdrProfileKey = "LoaderDialog/hdrColorProfile";
const char* const kLoaderRawProfileKey = "LoaderDialog/rawColorProfile";

} // namespace

LoaderDialog::LoaderDialog(QWidget* parent, const QString& title)
    : MSDialog(parent, OkCancelSet)
    , form(std::make_unique<Ui::LoaderDialog>())
{
    form->setupUi(contentWidget());
    // The form's 317 x 132 leave blank space at their foot, which the dialog's
    // fixed 177 pixels give to a title band taller than the form assumed: the
    // content takes the height its rows need and at least the form's width,
    // so that nothing is clipped and the dialog keeps its height.
    const QSize needed = contentWidget()->minimumSizeHint();
    contentWidget()->resize(std::max(contentWidget()->width(), needed.width()), needed.height());
    fixContentSize();
    setFixedHeight(std::max(177, minimumSizeHint().height()));
    setTitle(title);

    // Item i holds divisor n = i + 1. The stored index and scale() both rely on this order rather
    // than on the item data.
    form->sizeReduction->addItem(tr("None"), 1);
    for (int n = 2; n <= 8; ++n)
        form->sizeReduction->addItem(QStringLiteral("%1x").arg(n), n);
    const int reduction = Settings::value(QLatin1String(kSizeKey), 1).toInt();
    // The stored value is the divisor, and out-of-range values fall back to index 0 ("None").
    // Example: stored 3 selects index 2, "3x".
    form->sizeReduction->setCurrentIndex(reduction >= 1 && reduction <= 8 ? reduction - 1 : 0);
    form->alignImages->setChecked(Settings::value(QLatin1String(kAlignKey), true).toBool());
    form->removeGhosts->setChecked(Settings::value(QLatin1String(kGhostsKey), true).toBool());
    form->panoramaMode->setChecked(Settings::value(QLatin1String(kPanoramaKey), false).toBool());
    form->autoLuminance->setChecked(Settings::value(QLatin1String(kLuminanceKey), true).toBool());
    // The members get the restored states here too, so they are valid even before exec runs.
    align = form->alignImages->isChecked();
    ghosts = form->removeGhosts->isChecked();
    panorama = form->panoramaMode->isChecked();
    luminance = form->autoLuminance->isChecked();
}

LoaderDialog::~LoaderDialog() = default;

int LoaderDialog::exec(bool singleImage, bool hdrSource, bool rawSource)
{
    // These are the user's own states, kept so a single-image run, which forces both off, can put
    // them back afterwards.
    const bool alignChecked = form->alignImages->isChecked();
    const bool ghostsChecked = form->removeGhosts->isChecked();
    hdr = hdrSource;
    raw = rawSource;

    ComboBox* profiles = form->colorProfiles;
    // The list is rebuilt on each exec because its items depend on the source kind.
    profiles->clear();
    if (hdrSource || rawSource) {
        profiles->addItem(kSrgbText, QVariant::fromValue(srgbProfile()));
        profiles->addItem(kAdobeText, QVariant::fromValue(adobeRgbProfile()));
        profiles->addItem(kProPhotoText, QVariant::fromValue(proPhotoProfile()));
        profiles->setEnabled(true);
        // The default comes before the stored choice: index 0 (kSrgbText) for HDR, 1 (kAdobeText)
        // otherwise. HDR wins when both flags are set.
        profiles->setCurrentIndex(hdrSource ? 0 : 1);
        const QString stored = hdrSource ? Settings::value(QLatin1String(kLoaderHdrProfileKey), kSrgbText).toString()
                                         : Settings::value(QLatin1String(kLoaderRawProfileKey), kAdobeText).toString();
        // The choice is stored by display text. A stored text missing from the list leaves the
        // default selected.
        const int found = profiles->findText(stored, Qt::MatchExactly);
        if (found >= 0)
            profiles->setCurrentIndex(found);
    } else {
        // Other sources get one disabled item without data. colorProfile returns an empty
        // IccProfile for them and never reads it.
        profiles->addItem(tr("Embedded"));
        profiles->setEnabled(false);
        profiles->setCurrentIndex(0);
    }

    if (singleImage) {
        form->alignImages->setChecked(false);
        form->removeGhosts->setChecked(false);
        form->alignImages->setEnabled(false);
        form->removeGhosts->setEnabled(false);
    }

    const int result = MSDialog::execute();

    // In a single-image run, align and ghosts keep the forced false, because they are read before
    // the restore below.
    align = form->alignImages->isChecked();
    ghosts = form->removeGhosts->isChecked();
    panorama = form->panoramaMode->isChecked();
    luminance = form->autoLuminance->isChecked();

    if (singleImage) {
        // Restoring before the settings are written keeps a single-image run from storing false
        // for alignment and ghost removal.
        form->alignImages->setChecked(alignChecked);
        form->removeGhosts->setChecked(ghostsChecked);
        form->alignImages->setEnabled(true);
        form->removeGhosts->setEnabled(true);
    }

    // Settings are written whatever the result, Cancel included. The index is stored as its
    // divisor, the form the constructor reads back.
    Settings::setValue(QLatin1String(kSizeKey), form->sizeReduction->currentIndex() + 1);
    Settings::setValue(QLatin1String(kAlignKey), form->alignImages->isChecked());
    Settings::setValue(QLatin1String(kGhostsKey), form->removeGhosts->isChecked());
    Settings::setValue(QLatin1String(kPanoramaKey), form->panoramaMode->isChecked());
    Settings::setValue(QLatin1String(kLuminanceKey), form->autoLuminance->isChecked());
    // Only the profile of the current source kind is stored. With neither kind, the disabled
    // "Embedded" text is never saved.
    if (hdrSource)
        Settings::setValue(QLatin1String(kLoaderHdrProfileKey), profiles->currentText());
    else if (rawSource)
        Settings::setValue(QLatin1String(kLoaderRawProfileKey), profiles->currentText());
    return result;
}

float LoaderDialog::scale() const
{
    // Example: index 3 ("4x") gives 1 / 4 = 0.25.
    return 1.0f / float(form->sizeReduction->currentIndex() + 1);
}

IccProfile LoaderDialog::colorProfile() const
{
    // hdr and raw are those of the last exec, so this reads the profile list that exec built.
    if (!hdr && !raw)
        return IccProfile();
    // The item data set in exec holds the profile, extracted here by value<IccProfile>.
    return form->colorProfiles->currentData().value<IccProfile>();
}
