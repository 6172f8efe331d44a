/*
 * Runs HDR processing over a folder of brackets from a dialog whose choices are restored from and
 * written to Settings under "BatchProcess/". validate() turns the form into fixed run fields and
 * one output base path per series. start() then runs processJob on a worker thread, which loads
 * each series (an automatic run can load the next one ahead on a second ImageLoader), aligns and
 * merges it through HDREngine, and then either saves every preset's output itself or, in
 * semi-automatic runs, hands the picture to the GUI through handOver and waits on the semaphore
 * until saveProcessedImage runs its queued save job. Every step meant for the GUI goes through
 * post(), which drops it once the generation has moved on. finish() and stop() join the worker and
 * clear what the run shared.
 */
#include "app/BatchProcessDialog.h"
#include "app/FolderDialogs.h"

#include "app/JpegQuality.h"
#include "app/ProfileTexts.h"
#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "image/Dispatcher.h"
#include "image/MemoryBudget.h"
#include "image/PixelBlocks.h"
#include "image/ThreadPool.h"
#include "imagefiles/ImageFileTypes.h"
#include "imagefiles/ImageLoader.h"
#include "imagefiles/NaturalOrder.h"
#include "presets/PresetHistory.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/PresetsList.h"
#include "ui/look/ComboBox.h"
#include "ui/look/LineEdit.h"
#include "ui/look/MessageBox.h"
#include "ui/look/PushButton.h"
#include "ui/look/Settings.h"
#include "ui/look/SpinBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <new>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace Ui {
// Holds pointers to the form's widgets, layouts and button groups. Their Qt parents are the widget
// passed to setupUi and the group boxes inside it.
class BatchProcessDialog {
public:
    QVBoxLayout* verticalLayout;
    QGroupBox* sourceBox;
    QGridLayout* sourceLayout;
    QLabel* label;
    LineEdit* sourceDirectory;
    PushButton* sourceDirectoryButton;
    QLabel* label_2;
    ComboBox* sourceImageFormat;
    QCheckBox* alignImages;
    QLabel* label_3;
    ComboBox* exposuresNumber;
    QCheckBox* removeGhosts;
    QLabel* label_4;
    ComboBox* sizeReduction;
    QCheckBox* autoLuminance;
    QLabel* label_7;
    ComboBox* colorProfiles;
    QCheckBox* panoramaMode;

    QGroupBox* destinationBox;
    QGridLayout* destinationLayout;
    QLabel* label_6;
    QRadioButton* destinationSubfolder;
    QCheckBox* renameDirectory;
    QRadioButton* destinationAnotherLocation;
    LineEdit* destinationDirectory;
    PushButton* destinationDirectoryButton;
    QLabel* label_8;
    QRadioButton* filenameBased;
    QRadioButton* filenameNumber;
    QLabel* label_5;
    ComboBox* destinationImageFormat;
    QLabel* qualityLabel;
    ComboBox* qualityComboBox;
    SpinBox* qualitySpinBox;
    QCheckBox* storeExif;
    QCheckBox* storeGps;
    QCheckBox* convertToSrgb;

    QGroupBox* processingBox;
    QGridLayout* processingLayout;
    QLabel* label_9;
    QRadioButton* semiAutomaticMode;
    QRadioButton* automaticMode;
    QLabel* label_10;
    QCheckBox* currentPreset;
    ::PresetsList* presetsList;

    QProgressBar* progressBar;
    QButtonGroup* buttonGroup;
    QButtonGroup* buttonGroup_3;

    // Builds three group boxes (source, destination and processing) over a progress bar, then
    // chains the tab order and sets the texts. Each grid keeps its captions in column 0 and its
    // controls in column 1, with a few rows spanning further.
    void setupUi(QWidget* dialog)
    {
        dialog->setObjectName(QStringLiteral("BatchProcessDialog"));
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(5, 4, 5, 6);
        verticalLayout->setSpacing(3);

        // Each caption gets the same minimum width of 97. The three boxes are separate grids with
        // equal left margins, so their control columns start at the same x.
        auto caption = [](QWidget* parent, const char* name) {
            auto* l = new QLabel(parent);
            l->setObjectName(QLatin1String(name));
            l->setMinimumWidth(97);
            return l;
        };
        auto check = [](QWidget* parent, const char* name, bool checked) {
            auto* c = new QCheckBox(parent);
            c->setObjectName(QLatin1String(name));
            c->setChecked(checked);
            return c;
        };
        auto radio = [](QWidget* parent, const char* name, bool checked) {
            auto* r = new QRadioButton(parent);
            r->setObjectName(QLatin1String(name));
            r->setChecked(checked);
            return r;
        };
        auto combo = [](QWidget* parent, const char* name, int minimumWidth) {
            auto* c = new ComboBox(parent);
            c->setObjectName(QLatin1String(name));
            if (minimumWidth > 0)
                c->setMinimumWidth(minimumWidth);
            return c;
        };
        // Returns a row of a read-only path edit plus a "..." button, and hands the two widgets
        // back through the reference parameters. The path changes only through the chooser
        // buttons, the restored settings or execute() clearing a folder that has gone.
        auto folderRow = [](QWidget* parent, const char* editName, const char* buttonName, LineEdit*& edit,
                            PushButton*& button) {
            auto* row = new QHBoxLayout();
            row->setSpacing(2);
            edit = new LineEdit(parent);
            edit->setObjectName(QLatin1String(editName));
            edit->setReadOnly(true);
            row->addWidget(edit);
            button = new PushButton(parent);
            button->setObjectName(QLatin1String(buttonName));
            button->setMinimumSize(21, 20);
            button->setMaximumWidth(25);
            button->setFocusPolicy(Qt::NoFocus);
            button->setText(QStringLiteral("..."));
            row->addWidget(button);
            return row;
        };

        // Source.
        sourceBox = new QGroupBox(dialog);
        sourceBox->setObjectName(QStringLiteral("sourceBox"));
        sourceLayout = new QGridLayout(sourceBox);
        sourceLayout->setObjectName(QStringLiteral("sourceLayout"));
        sourceLayout->setContentsMargins(8, 2, 8, 5);
        sourceLayout->setHorizontalSpacing(6);
        sourceLayout->setVerticalSpacing(2);
        label = caption(sourceBox, "label");
        sourceLayout->addWidget(label, 0, 0);
        // The folder row spans columns 1 and 2, so it is as wide as a combo box and its checkbox
        // together.
        sourceLayout->addLayout(folderRow(sourceBox, "sourceDirectory", "sourceDirectoryButton", sourceDirectory,
                                          sourceDirectoryButton),
                                0, 1, 1, 2);
        label_2 = caption(sourceBox, "label_2");
        sourceLayout->addWidget(label_2, 1, 0);
        sourceImageFormat = combo(sourceBox, "sourceImageFormat", 100);
        sourceLayout->addWidget(sourceImageFormat, 1, 1);
        alignImages = check(sourceBox, "alignImages", true);
        sourceLayout->addWidget(alignImages, 1, 2);
        label_3 = caption(sourceBox, "label_3");
        sourceLayout->addWidget(label_3, 2, 0);
        exposuresNumber = combo(sourceBox, "exposuresNumber", 100);
        sourceLayout->addWidget(exposuresNumber, 2, 1);
        removeGhosts = check(sourceBox, "removeGhosts", true);
        sourceLayout->addWidget(removeGhosts, 2, 2);
        label_4 = caption(sourceBox, "label_4");
        sourceLayout->addWidget(label_4, 3, 0);
        sizeReduction = combo(sourceBox, "sizeReduction", 100);
        sourceLayout->addWidget(sizeReduction, 3, 1);
        autoLuminance = check(sourceBox, "autoLuminance", true);
        sourceLayout->addWidget(autoLuminance, 3, 2);
        label_7 = caption(sourceBox, "label_7");
        sourceLayout->addWidget(label_7, 4, 0);
        colorProfiles = combo(sourceBox, "colorProfiles", 100);
        sourceLayout->addWidget(colorProfiles, 4, 1);
        panoramaMode = check(sourceBox, "panoramaMode", false);
        sourceLayout->addWidget(panoramaMode, 4, 2);
        sourceLayout->setColumnStretch(2, 1);
        verticalLayout->addWidget(sourceBox);

        // Destination.
        destinationBox = new QGroupBox(dialog);
        destinationBox->setObjectName(QStringLiteral("destinationBox"));
        destinationLayout = new QGridLayout(destinationBox);
        destinationLayout->setObjectName(QStringLiteral("destinationLayout"));
        destinationLayout->setContentsMargins(8, 2, 4, 5);
        destinationLayout->setHorizontalSpacing(6);
        destinationLayout->setVerticalSpacing(1);
        label_6 = caption(destinationBox, "label_6");
        destinationLayout->addWidget(label_6, 0, 0);
        destinationSubfolder = radio(destinationBox, "destinationSubfolder", true);
        destinationLayout->addWidget(destinationSubfolder, 0, 1);
        renameDirectory = check(destinationBox, "renameDirectory", false);
        renameDirectory->setEnabled(false);
        auto* renameRow = new QHBoxLayout();
        // The 17-pixel left margin indents the renaming checkbox under the subfolder choice it
        // belongs to.
        renameRow->setContentsMargins(17, 0, 0, 0);
        renameRow->addWidget(renameDirectory);
        destinationLayout->addLayout(renameRow, 1, 1);
        destinationAnotherLocation = radio(destinationBox, "destinationAnotherLocation", false);
        destinationLayout->addWidget(destinationAnotherLocation, 2, 1);
        destinationLayout->addLayout(folderRow(destinationBox, "destinationDirectory", "destinationDirectoryButton",
                                               destinationDirectory, destinationDirectoryButton),
                                     3, 1);
        label_8 = caption(destinationBox, "label_8");
        destinationLayout->addWidget(label_8, 4, 0);
        filenameBased = radio(destinationBox, "filenameBased", true);
        destinationLayout->addWidget(filenameBased, 4, 1);
        filenameNumber = radio(destinationBox, "filenameNumber", false);
        destinationLayout->addWidget(filenameNumber, 5, 1);
        label_5 = caption(destinationBox, "label_5");
        destinationLayout->addWidget(label_5, 6, 0);
        auto* formatRow = new QHBoxLayout();
        formatRow->setSpacing(2);
        destinationImageFormat = combo(destinationBox, "destinationImageFormat", 98);
        formatRow->addWidget(destinationImageFormat);
        qualityLabel = new QLabel(destinationBox);
        qualityLabel->setObjectName(QStringLiteral("qualityLabel"));
        formatRow->addWidget(qualityLabel);
        qualityComboBox = combo(destinationBox, "qualityComboBox", 72);
        formatRow->addWidget(qualityComboBox);
        qualitySpinBox = new SpinBox(destinationBox);
        qualitySpinBox->setObjectName(QStringLiteral("qualitySpinBox"));
        // The constructor later accepts a stored quality only within this same 1 to 100 range, and
        // uses 90 otherwise.
        qualitySpinBox->setRange(1, 100);
        qualitySpinBox->setValue(90);
        formatRow->addWidget(qualitySpinBox);
        formatRow->addStretch(1);
        destinationLayout->addLayout(formatRow, 6, 1);
        storeExif = check(destinationBox, "storeExif", false);
        destinationLayout->addWidget(storeExif, 7, 1);
        storeGps = check(destinationBox, "storeGps", false);
        // The GPS box only becomes usable when storeExif is both checked and enabled
        // (storeExifToggled, destinationImageFormat_currentIndexChanged).
        storeGps->setEnabled(false);
        destinationLayout->addWidget(storeGps, 8, 1);
        convertToSrgb = check(destinationBox, "convertToSrgb", true);
        destinationLayout->addWidget(convertToSrgb, 9, 1);
        destinationLayout->setColumnStretch(1, 1);
        verticalLayout->addWidget(destinationBox);

        // Processing.
        processingBox = new QGroupBox(dialog);
        processingBox->setObjectName(QStringLiteral("processingBox"));
        processingLayout = new QGridLayout(processingBox);
        processingLayout->setObjectName(QStringLiteral("processingLayout"));
        processingLayout->setContentsMargins(8, 2, 8, 5);
        processingLayout->setHorizontalSpacing(6);
        processingLayout->setVerticalSpacing(1);
        label_9 = caption(processingBox, "label_9");
        processingLayout->addWidget(label_9, 0, 0);
        semiAutomaticMode = radio(processingBox, "semiAutomaticMode", false);
        processingLayout->addWidget(semiAutomaticMode, 0, 1);
        automaticMode = radio(processingBox, "automaticMode", true);
        processingLayout->addWidget(automaticMode, 1, 1);
        label_10 = caption(processingBox, "label_10");
        processingLayout->addWidget(label_10, 2, 0);
        currentPreset = check(processingBox, "currentPreset", true);
        processingLayout->addWidget(currentPreset, 2, 1);
        presetsList = new ::PresetsList(processingBox);
        presetsList->setObjectName(QStringLiteral("presetsList"));
        presetsList->setFixedHeight(112);
        // The list takes row 5 across both columns.
        processingLayout->addWidget(presetsList, 5, 0, 1, 2);
        processingLayout->setColumnStretch(1, 1);
        verticalLayout->addWidget(processingBox);

        progressBar = new QProgressBar(dialog);
        progressBar->setObjectName(QStringLiteral("progressBar"));
        progressBar->setFixedHeight(21);
        progressBar->setAlignment(Qt::AlignCenter);
        progressBar->setValue(0);
        progressBar->setEnabled(false);
        verticalLayout->addWidget(progressBar);

        // All four destination radios share destinationBox as their parent, so they would all
        // exclude one another. This group makes the two filename radios exclusive only with each
        // other, which leaves the subfolder and another-location pair to decide between
        // themselves.
        buttonGroup_3 = new QButtonGroup(dialog);
        buttonGroup_3->setObjectName(QStringLiteral("buttonGroup_3"));
        buttonGroup_3->addButton(filenameBased);
        buttonGroup_3->addButton(filenameNumber);
        buttonGroup = new QButtonGroup(dialog);
        buttonGroup->setObjectName(QStringLiteral("buttonGroup"));
        buttonGroup->addButton(automaticMode);
        buttonGroup->addButton(semiAutomaticMode);

        // The tab chain starts at the read-only source edit and runs through every control in
        // visual order. Qt skips a widget in the chain while it is disabled.
        QWidget* order[] = {sourceDirectoryButton, sourceImageFormat, exposuresNumber, sizeReduction, colorProfiles,
                            alignImages, removeGhosts, autoLuminance, panoramaMode, destinationSubfolder,
                            renameDirectory, destinationAnotherLocation, destinationDirectoryButton, filenameBased,
                            filenameNumber, destinationImageFormat, qualityComboBox, qualitySpinBox, storeExif,
                            storeGps, convertToSrgb, semiAutomaticMode, automaticMode, currentPreset};
        QWidget::setTabOrder(sourceDirectory, order[0]);
        for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
            QWidget::setTabOrder(order[i - 1], order[i]);
        // The texts are set last, once every widget exists. The constructor then overrides only
        // the dialog's own title and buttons.
        retranslateUi();
    }

    void retranslateUi()
    {
        // Every text is translated under the "BatchProcessDialog" context, the same context that
        // the constructor's tr() calls use.
        auto tr = [](const char* text) { return QCoreApplication::translate("BatchProcessDialog", text); };
        sourceBox->setTitle(tr("Source"));
        label->setText(tr("Directory"));
        label_2->setText(tr("Image format"));
        alignImages->setText(tr("Aligning images"));
        label_3->setText(tr("Exposures"));
        removeGhosts->setText(tr("Ghosts reduction"));
        label_4->setText(tr("Size reduction"));
        autoLuminance->setText(tr("Auto luminance"));
        label_7->setText(tr("Color profile"));
        panoramaMode->setText(tr("360\u00b0 Panorama mode"));
        destinationBox->setTitle(tr("Destination"));
        label_6->setText(tr("Directory"));
        destinationSubfolder->setText(tr("Subfolder in the source directory"));
        renameDirectory->setText(tr("Rename if already exists"));
        destinationAnotherLocation->setText(tr("Another location"));
        label_8->setText(tr("Filename"));
        filenameBased->setText(tr("Based on the source files"));
        filenameNumber->setText(tr("Number of the series"));
        label_5->setText(tr("Image format"));
        qualityLabel->setText(tr("Quality"));
        storeExif->setText(tr("Store EXIF data"));
        storeGps->setText(tr("Store GPS data"));
        convertToSrgb->setText(tr("Convert to sRGB"));
        processingBox->setTitle(tr("Processing"));
        label_9->setText(tr("Mode"));
        semiAutomaticMode->setText(tr("Semi-automatic"));
        automaticMode->setText(tr("Automatic"));
        label_10->setText(tr("Preset"));
        currentPreset->setText(tr("Current settings"));
    }
};
} // namespace Ui

namespace {

// The values equal the item indexes of sourceImageFormat and destinationImageFormat, in the order
// they are added. Comparisons such as kind <= JpegKind and kind >= Project depend on this order.
// While the source is a project, only the first three outputs exist in the combo.
enum SourceKind { RawKind = 0, TiffKind = 1, JpegKind = 2, HdrKind = 3, ProjectKind = 4 };
enum OutputKind { Jpeg = 0, Tiff8 = 1, Tiff16 = 2, Project = 3, ProjectJpeg = 4, ProjectTiff8 = 5, ProjectTiff16 = 6 };

// Each source kind that offers a choice keeps its own profile key. The value stored is the
// profile's displayed text, not its index.
const char* const kBatchHdrProfileKey = "BatchProcess/hdrColorProfile";
const char* const kBatchRawProfileKey = "BatchProcess/rawColorProfile";

QString key(const char* option)
{
    return QStringLiteral("BatchProcess/") + QLatin1String(option);
}

// Any kind beyond HdrKind, which is only ProjectKind here, matches project files.
QStringList nameFilters(int kind)
{
    switch (kind) {
    case RawKind:
        return {"*.3fr", "*.arw", "*.cf2", "*.cr2", "*.cr3", "*.crw", "*.dng", "*.erf", "*.fff", "*.mef", "*.mos",
                "*.mrw", "*.nef", "*.nrw", "*.orf", "*.pef", "*.raf", "*.raw", "*.rw2", "*.sr2", "*.srw", "*.x3f"};
    case TiffKind:
        return {"*.tif", "*.tiff"};
    case JpegKind:
        return {"*.jpg", "*.jpeg", "*.jpe", "*.jfif"};
    case HdrKind:
        return {"*.exr", "*.hdr"};
    default:
        return {"*.vuox"};
    }
}

// This holds because Project and every combined project output come after the three image-only
// kinds.
bool writesProject(int kind)
{
    return kind >= Project;
}

// The image suffix of an output kind; empty for a project alone.
QString imageSuffix(int kind)
{
    switch (kind) {
    case Jpeg:
    case ProjectJpeg:
        return QStringLiteral(".jpg");
    case Tiff8:
    case Tiff16:
    case ProjectTiff8:
    case ProjectTiff16:
        return QStringLiteral(".tif");
    default:
        return QString();
    }
}

// The preset's name goes into the file name verbatim. The current-settings preset is marked
// "[current]" instead.
QString presetSuffix(const Preset& preset)
{
    return preset.isCurrent ? QStringLiteral("[current]") : preset.name;
}

// The files one series writes under basePath.
QStringList outputFiles(const QString& basePath, int kind, const std::vector<PresetPtr>& presets)
{
    // Example: a base "/out/IMG_10-HDR(3)" with ProjectJpeg and two presets, current settings and
    // "Vivid", gives "/out/IMG_10-HDR(3).vuox", "/out/IMG_10-HDR(3)_[current].jpg" and
    // "/out/IMG_10-HDR(3)_Vivid.jpg". With a single preset, the image is "/out/IMG_10-HDR(3).jpg".
    // saveOutputs names its files by the same rule, so the two must change together.
    QStringList files;
    if (writesProject(kind))
        files << basePath + QStringLiteral(".vuox");
    const QString suffix = imageSuffix(kind);
    if (suffix.isEmpty())
        return files;
    if (presets.size() >= 2) {
        for (const PresetPtr& preset : presets)
            files << basePath + QLatin1Char('_') + presetSuffix(*preset) + suffix;
    } else {
        files << basePath + suffix;
    }
    return files;
}

// base, then base + "_01", "_02" ... : the first that `taken` refuses not.
template <typename Taken>
QString firstFree(const QString& base, Taken taken)
{
    // Example: if base and base_01 are both taken, the result is base_02. The width of 2 is a
    // minimum, so candidates go on to base_100 and beyond. The loop ends only when taken answers
    // false.
    if (!taken(base))
        return base;
    for (int k = 1;; ++k) {
        const QString candidate = base + QStringLiteral("_%1").arg(k, 2, 10, QLatin1Char('0'));
        if (!taken(candidate))
            return candidate;
    }
}

// Failures go only to stderr. Counting them is left to errors. An empty error text is printed as
// the translated "Unknown error.".
void reportFailure(const QString& file, const QString& error)
{
    const QString text = error.isEmpty() ? QCoreApplication::translate("HDRImage", "Unknown error.") : error;
    std::fprintf(stderr, "Batch process: %s: %s\n", QDir::toNativeSeparators(file).toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
}

} // namespace

// There are two loaders so that one series can load while the one before it is merged. Both
// loaders and the engine report into the same progressTarget. Dispatcher::instance() is called
// here, on the GUI thread, before the worker can post() through it.
BatchProcessDialog::BatchProcessDialog(QWidget* parent, float* progressTarget)
    : MSDialog(parent, OkCancelSet)
    , form(std::make_unique<Ui::BatchProcessDialog>())
    , hdrEngine(std::make_unique<HDREngine>(progressTarget))
    , imageLoader(std::make_unique<ImageLoader>(progressTarget))
    , aheadLoader(std::make_unique<ImageLoader>(progressTarget))
{
    Dispatcher::instance();
    form->setupUi(contentWidget());
    // The content size is fixed at 414 by 601, or larger if the minimum size hint asks for more.
    contentWidget()->setFixedSize(QSize(414, 601).expandedTo(contentWidget()->minimumSizeHint()));
    setTitle(tr("Batch process"));
    okButton()->setText(tr("Start"));
    // Start stays disabled until directoryTextChanged finds a source folder and a destination.
    okButton()->setEnabled(false);
    cancelButton()->setText(tr("Close"));

    form->sourceImageFormat->addItems({"RAW", "TIFF", "JPEG", "HDR", "VUO"});
    // Item 0, "All", makes every file in the folder one series. Items 1 to 20 sit at the index
    // equal to their count, and validate() reads the count from currentIndex. Index 1, a single
    // exposure, is the only choice for which nothing is merged.
    form->exposuresNumber->addItem(tr("All"), 0);
    for (int n = 1; n <= 20; ++n)
        form->exposuresNumber->addItem(QString::number(n), n);
    // Item i stands for a reduction factor of i + 1; validate() takes currentIndex() + 1.
    form->sizeReduction->addItem(tr("None"), 1);
    for (int n = 2; n <= 8; ++n)
        form->sizeReduction->addItem(QStringLiteral("%1x").arg(n), n);
    form->destinationImageFormat->addItems(
        {"JPEG", "TIFF-8", "TIFF-16", "VUO", "VUO & JPEG", "VUO & TIFF-8", "VUO & TIFF-16"});
    JpegQuality::fillPresets(form->qualityComboBox, "BatchProcessDialog");
    form->qualityComboBox->setCurrentIndex(1);
    form->presetsList->rebuild();

    auto indexChanged = QOverload<int>::of(&QComboBox::currentIndexChanged);
    connect(form->destinationImageFormat, indexChanged, this,
            &BatchProcessDialog::destinationImageFormat_currentIndexChanged);
    connect(form->qualityComboBox, indexChanged, this, &BatchProcessDialog::qualityComboBox_currentIndexChanged);
    connect(form->qualitySpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &BatchProcessDialog::qualitySpinBox_valueChanged);
    connect(form->destinationSubfolder, &QRadioButton::toggled, this,
            &BatchProcessDialog::destinationSubfolderToggled);
    connect(form->sourceDirectory, &QLineEdit::textChanged, this, &BatchProcessDialog::directoryTextChanged);
    connect(form->destinationDirectory, &QLineEdit::textChanged, this, &BatchProcessDialog::directoryTextChanged);
    connect(form->sourceDirectoryButton, &QPushButton::clicked, this,
            &BatchProcessDialog::sourceDirectoryButtonClicked);
    connect(form->destinationDirectoryButton, &QPushButton::clicked, this,
            &BatchProcessDialog::destinationDirectoryButtonClicked);
    connect(form->sourceImageFormat, indexChanged, this, &BatchProcessDialog::sourceImageFormatCurrentIndexChanged);
    connect(form->exposuresNumber, indexChanged, this, &BatchProcessDialog::exposuresNumberCurrentIndexChanged);
    connect(form->storeExif, &QCheckBox::toggled, this, &BatchProcessDialog::storeExifToggled);
    connect(form->automaticMode, &QRadioButton::toggled, this, &BatchProcessDialog::automaticModeToggled);
    // In a semi-automatic run, each completed merge advances tonedSeries and signals tone mapping.
    // At the end of a merge, the worker also posts a step that emits toneMapping itself, but only
    // if tonedSeries has not yet reached that series.
    connect(hdrEngine.get(), &HDREngine::mergeSourceImagesCompleted, this, [this] {
        if (running && form->semiAutomaticMode->isChecked()) {
            ++tonedSeries;
            emit toneMapping();
        }
    });
    // A new profile choice is stored at once, under the key of the current source kind.
    connect(form->colorProfiles, indexChanged, this, [this] { saveColorProfileSetting(); });

    // Applied through the connections, so the enabled states follow the
    // stored choices. Values out of range keep the form's default.
    auto index = [](ComboBox* box, const char* option, int fallback) {
        const int i = Settings::value(key(option), fallback).toInt();
        box->setCurrentIndex(i >= 0 && i < box->count() ? i : fallback);
    };
    auto checked = [](QAbstractButton* button, const char* option, bool fallback) {
        button->setChecked(Settings::value(key(option), fallback).toBool());
    };
    form->sourceDirectory->setText(Settings::value(key("sourceDirectory"), QString()).toString());
    index(form->sourceImageFormat, "sourceImageFormat", 0);
    // By default a series has three exposures.
    index(form->exposuresNumber, "exposuresNumber", 3);
    index(form->sizeReduction, "sizeReduction", 0);
    checked(form->alignImages, "alignImages", true);
    checked(form->removeGhosts, "removeGhosts", true);
    checked(form->panoramaMode, "panoramaMode", false);
    checked(form->autoLuminance, "autoLuminance", true);
    if (Settings::value(key("destinationSubfolder"), true).toBool())
        form->destinationSubfolder->setChecked(true);
    else
        form->destinationAnotherLocation->setChecked(true);
    checked(form->renameDirectory, "renameDirectory", false);
    form->destinationDirectory->setText(Settings::value(key("destinationDirectory"), QString()).toString());
    if (Settings::value(key("filenameNumber"), false).toBool())
        form->filenameNumber->setChecked(true);
    else
        form->filenameBased->setChecked(true);
    {
        // A project output stored with a project source reads as its image part.
        int i = Settings::value(key("destinationImageFormat"), 0).toInt();
        // A stored index can only lie beyond the combo's count when a project source has removed
        // the project outputs; the source format was restored above. Stored 5 (VUO & TIFF-8)
        // becomes Tiff8, 6 becomes Tiff16, and 3 or 4 becomes Jpeg.
        if (i >= form->destinationImageFormat->count() && i <= ProjectTiff16)
            i = i == ProjectTiff8 ? Tiff8 : i == ProjectTiff16 ? Tiff16 : Jpeg;
        form->destinationImageFormat->setCurrentIndex(i >= 0 && i < form->destinationImageFormat->count() ? i : 0);
    }
    index(form->qualityComboBox, "qualityComboBox", 1);
    {
        const int q = Settings::value(key("qualitySpinBox"), 90).toInt();
        form->qualitySpinBox->setValue(q >= 1 && q <= 100 ? q : 90);
    }
    checked(form->storeExif, "storeExif", false);
    checked(form->storeGps, "storeGps", false);
    checked(form->convertToSrgb, "convertToSrgb", true);
    checked(form->currentPreset, "currentPreset", true);
    if (Settings::value(key("automaticMode"), true).toBool())
        form->automaticMode->setChecked(true);
    else
        form->semiAutomaticMode->setChecked(true);
    // Presets are stored and restored by name.
    form->presetsList->setSelectedPresets(Settings::value(key("presets"), QStringList()).toStringList());

    // The destination rule once more: the form's defaults (folder enabled,
    // renaming disabled) contradict the default subfolder choice.
    destinationSubfolderToggled(form->destinationSubfolder->isChecked());
    // The profile list depends on the source kind that was just restored, and it restores its own
    // stored choice.
    updateColorProfiles();
    form->progressBar->setEnabled(false);
}

// Bumping the generation makes the worker's current() false and drops every queued step. The
// permit frees a worker waiting in handOver. Only then can the join finish.
BatchProcessDialog::~BatchProcessDialog()
{
    ++generation;
    semaphore.release(1);
    joinWorker();
}

// The presets list is rebuilt only while no run is going; finish() and stop() rebuild it when a
// run ends. The preset given here is marked isCurrent, so its outputs carry "[current]". Clearing
// a folder that has vanished also disables Start, through textChanged. While a run is going, the
// boxes stay disabled and only Stop and Close act.
int BatchProcessDialog::execute(PresetPtr preset)
{
    if (!running)
        form->presetsList->rebuild();
    currentSettingsPreset = std::move(preset);
    if (currentSettingsPreset)
        currentSettingsPreset->isCurrent = true;
    for (LineEdit* folder : {form->sourceDirectory, form->destinationDirectory})
        if (!folder->text().isEmpty() && !QFileInfo::exists(folder->text()))
            folder->clear();
    for (QGroupBox* box : {form->sourceBox, form->destinationBox, form->processingBox})
        box->setEnabled(!running);
    return MSDialog::execute();
}

bool BatchProcessDialog::isSemiAutomatic() const
{
    return form->semiAutomaticMode->isChecked();
}

// Button code 1 is the Start/Stop button. While a run is going it only offers to stop, and it
// always keeps the dialog open. Otherwise the run starts only if validate() passes and, for a
// semi-automatic run, initializeSemiAutomaticMode returns true; a signal with no connected slot
// returns false. The settings are written for every button that closes the dialog.
bool BatchProcessDialog::canClose(int buttonCode)
{
    if (buttonCode == 1) {
        if (running) {
            if (MessageBox::question(parentWidget(), tr("Batch process"),
                                     tr("Do you want to stop the batch processing?"), YesNoSet) == Yes)
                stop();
            return false;
        }
        if (!validate())
            return false;
        if (isSemiAutomatic() && !emit initializeSemiAutomaticMode())
            return false;
        start();
    }
    writeSettings();
    return true;
}

// Combo boxes are stored by index, not text, which is what the constructor's index lambdas read
// back.
void BatchProcessDialog::writeSettings()
{
    Settings::setValue(key("sourceDirectory"), form->sourceDirectory->text());
    Settings::setValue(key("sourceImageFormat"), form->sourceImageFormat->currentIndex());
    Settings::setValue(key("exposuresNumber"), form->exposuresNumber->currentIndex());
    Settings::setValue(key("sizeReduction"), form->sizeReduction->currentIndex());
    Settings::setValue(key("alignImages"), form->alignImages->isChecked());
    Settings::setValue(key("removeGhosts"), form->removeGhosts->isChecked());
    Settings::setValue(key("panoramaMode"), form->panoramaMode->isChecked());
    Settings::setValue(key("autoLuminance"), form->autoLuminance->isChecked());
    Settings::setValue(key("destinationSubfolder"), form->destinationSubfolder->isChecked());
    Settings::setValue(key("renameDirectory"), form->renameDirectory->isChecked());
    Settings::setValue(key("destinationDirectory"), form->destinationDirectory->text());
    Settings::setValue(key("filenameNumber"), form->filenameNumber->isChecked());
    Settings::setValue(key("destinationImageFormat"), form->destinationImageFormat->currentIndex());
    Settings::setValue(key("qualityComboBox"), form->qualityComboBox->currentIndex());
    Settings::setValue(key("qualitySpinBox"), form->qualitySpinBox->value());
    Settings::setValue(key("storeExif"), form->storeExif->isChecked());
    Settings::setValue(key("storeGps"), form->storeGps->isChecked());
    Settings::setValue(key("convertToSrgb"), form->convertToSrgb->isChecked());
    Settings::setValue(key("currentPreset"), form->currentPreset->isChecked());
    Settings::setValue(key("automaticMode"), form->automaticMode->isChecked());
    Settings::setValue(key("presets"), form->presetsList->selectedPresets());
    saveColorProfileSetting();
}

// ---- enabled states ----

void BatchProcessDialog::sourceImageFormatCurrentIndexChanged(int kind)
{
    // A project source is not merged again: size reduction, panorama and auto luminance do not
    // apply to it.
    const bool project = kind == ProjectKind;
    form->panoramaMode->setEnabled(!project);
    form->autoLuminance->setEnabled(!project);
    form->sizeReduction->setEnabled(!project);
    // Alignment and ghost reduction apply only to RAW, TIFF and JPEG brackets whose exposure
    // choice is not 1. HDR and project files always form one-file series, so the exposures choice
    // is disabled for them as well.
    const bool merging = kind <= JpegKind && form->exposuresNumber->currentIndex() != 1;
    form->alignImages->setEnabled(merging);
    form->removeGhosts->setEnabled(merging);
    form->exposuresNumber->setEnabled(kind < HdrKind);

    ComboBox* output = form->destinationImageFormat;
    // The current output is mapped to its image-only part before the project items are removed.
    // Removing the selected item would otherwise move the selection somewhere else. Example: VUO &
    // TIFF-16 (6) becomes TIFF-16 (2).
    if (project) {
        const int current = output->currentIndex();
        const int mapped = current == ProjectTiff8 ? Tiff8 : current == ProjectTiff16 ? Tiff16
                                                   : current >= Project          ? Jpeg
                                                                                 : current;
        if (mapped != current)
            output->setCurrentIndex(mapped);
        while (output->count() > Project)
            output->removeItem(output->count() - 1);
    } else if (output->count() == Project) {
        output->addItems({"VUO", "VUO & JPEG", "VUO & TIFF-8", "VUO & TIFF-16"});
    }
    updateColorProfiles();
}

void BatchProcessDialog::exposuresNumberCurrentIndexChanged(int index)
{
    const bool merging = index != 1 && form->sourceImageFormat->currentIndex() <= JpegKind;
    form->alignImages->setEnabled(merging);
    form->removeGhosts->setEnabled(merging);
}

void BatchProcessDialog::destinationImageFormat_currentIndexChanged(int kind)
{
    // Quality applies only to JPEG outputs. EXIF, sRGB conversion and the presets list apply to
    // any output that writes an image; a project alone writes only the .vuox file.
    const bool jpeg = kind == Jpeg || kind == ProjectJpeg;
    form->qualityLabel->setEnabled(jpeg);
    form->qualityComboBox->setEnabled(jpeg);
    form->qualitySpinBox->setEnabled(jpeg);
    const bool image = kind != Project;
    form->storeExif->setEnabled(image);
    form->storeGps->setEnabled(image && form->storeExif->isChecked());
    form->convertToSrgb->setEnabled(image);
    form->presetsList->setEnabled(image && form->automaticMode->isChecked());
}

// The presets list needs the automatic mode and an output that writes an image. A semi-automatic
// run keeps a single preset (validate).
void BatchProcessDialog::automaticModeToggled(bool on)
{
    form->currentPreset->setEnabled(on);
    form->presetsList->setEnabled(on && form->destinationImageFormat->currentIndex() != Project);
}

void BatchProcessDialog::storeExifToggled(bool on)
{
    // GPS needs EXIF to be both checked and enabled. A project-only output disables EXIF and so
    // also keeps GPS off.
    form->storeGps->setEnabled(on && form->storeExif->isEnabled());
}

// With the subfolder choice, the destination folder is not used and renaming is offered. The Start
// state is then checked again, since the destination requirement changes with this choice.
void BatchProcessDialog::destinationSubfolderToggled(bool on)
{
    form->destinationDirectory->setEnabled(!on);
    form->destinationDirectoryButton->setEnabled(!on);
    form->renameDirectory->setEnabled(on);
    directoryTextChanged(QString());
}

// The text passed in is ignored. Both edits are read, so that one slot serves both edits and the
// radio toggle.
void BatchProcessDialog::directoryTextChanged(const QString&)
{
    okButton()->setEnabled(!form->sourceDirectory->text().isEmpty() &&
                           (form->destinationSubfolder->isChecked() ||
                            !form->destinationDirectory->text().isEmpty()));
}

void BatchProcessDialog::qualityComboBox_currentIndexChanged(int index)
{
    JpegQuality::presetChosen(index, form->qualitySpinBox);
}

void BatchProcessDialog::qualitySpinBox_valueChanged(int value)
{
    JpegQuality::qualityChanged(value, form->qualityComboBox);
}

void BatchProcessDialog::sourceDirectoryButtonClicked()
{
    const QString folder =
        chooseFolder(this, tr("Source directory"), startFolder(form->sourceDirectory->text()));
    // A cancelled chooser returns an empty path and leaves the current folder as it was. The path
    // is stored with native separators, and validate() reads it back as typed.
    if (!folder.isEmpty())
        form->sourceDirectory->setText(QDir::toNativeSeparators(folder));
}

void BatchProcessDialog::destinationDirectoryButtonClicked()
{
    // The chooser opens in the destination folder, or in the source folder when no destination has
    // been chosen yet.
    QString start = form->destinationDirectory->text();
    if (start.isEmpty())
        start = form->sourceDirectory->text();
    const QString folder = chooseFolder(this, tr("Destination directory"), startFolder(start));
    if (!folder.isEmpty())
        form->destinationDirectory->setText(QDir::toNativeSeparators(folder));
}

// ---- colour profiles ----

void BatchProcessDialog::updateColorProfiles()
{
    // The combo's signals are blocked while it is rebuilt. Otherwise clear() and the default
    // selection would reach saveColorProfileSetting and overwrite the stored choice.
    ComboBox* profiles = form->colorProfiles;
    const QSignalBlocker blocker(profiles);
    profiles->clear();
    const int kind = form->sourceImageFormat->currentIndex();
    // TIFF, JPEG and project sources get a single disabled "Embedded" item with no data;
    // selectedColorProfile gives an empty IccProfile for them.
    if (kind != RawKind && kind != HdrKind) {
        profiles->addItem(tr("Embedded"));
        profiles->setEnabled(false);
        return;
    }
    profiles->addItem(kSrgbText, QVariant::fromValue(srgbProfile()));
    profiles->addItem(kAdobeText, QVariant::fromValue(adobeRgbProfile()));
    profiles->addItem(kProPhotoText, QVariant::fromValue(proPhotoProfile()));
    profiles->setEnabled(true);
    const bool raw = kind == RawKind;
    // The defaults are Adobe RGB for RAW and sRGB for HDR. A stored text is matched exactly; if it
    // is not in the list, the default stays.
    profiles->setCurrentIndex(raw ? 1 : 0);
    const QString stored = raw ? Settings::value(QLatin1String(kBatchRawProfileKey), kAdobeText).toString()
                               : Settings::value(QLatin1String(kBatchHdrProfileKey), kSrgbText).toString();
    const int found = profiles->findText(stored, Qt::MatchExactly);
    if (found >= 0)
        profiles->setCurrentIndex(found);
}

void BatchProcessDialog::saveColorProfileSetting()
{
    // Only RAW and HDR sources have a choice to store. For other kinds both keys are left as they
    // are.
    const int kind = form->sourceImageFormat->currentIndex();
    if (kind == HdrKind)
        Settings::setValue(QLatin1String(kBatchHdrProfileKey), form->colorProfiles->currentText());
    else if (kind == RawKind)
        Settings::setValue(QLatin1String(kBatchRawProfileKey), form->colorProfiles->currentText());
}

IccProfile BatchProcessDialog::selectedColorProfile() const
{
    const int kind = form->sourceImageFormat->currentIndex();
    if (kind != RawKind && kind != HdrKind)
        return IccProfile();
    return form->colorProfiles->currentData().value<IccProfile>();
}

// ---- checks and start ----

bool BatchProcessDialog::validate()
{
    // Each check that fails shows an error box over the parent window and returns false, so
    // canClose keeps the dialog open and nothing starts. The run fields below are written only
    // after every check on the files and folders has passed.
    QWidget* owner = parentWidget();
    auto fail = [owner](const QString& text) {
        MessageBox::error(owner, tr("Batch process"), text, CloseSet);
        return false;
    };

    const QString sourceText = form->sourceDirectory->text();
    if (sourceText.isEmpty() || !QFileInfo(sourceText).isDir())
        return fail(tr("The source directory not exist."));
    const QDir sourceDir(sourceText);
    const int kind = form->sourceImageFormat->currentIndex();
    // Natural order: name order would put IMG_10 ... IMG_13 before IMG_8 and mix brackets.
    QStringList files = sourceDir.entryList(nameFilters(kind), QDir::Files, QDir::Name | QDir::IgnoreCase);
    sortNaturally(files);
    if (files.isEmpty())
        return fail(tr("There isn't any proper file in the source directory."));
    for (QString& file : files)
        file = sourceDir.absoluteFilePath(file);

    // A disabled exposures choice (HDR or project source) means one file per series. Example: with
    // 9 files, a choice of 3 makes 3 series, while a choice of 4 leaves 9 % 4 = 1 and fails.
    int perSeries = 1;
    if (form->exposuresNumber->isEnabled()) {
        const int chosen = form->exposuresNumber->currentIndex();
        perSeries = chosen == 0 ? int(files.size()) : chosen;
    }
    if (files.size() % perSeries != 0)
        return fail(tr("Wrong number of exposures."));

    const bool subfolder = form->destinationSubfolder->isChecked();
    const QString destinationText = form->destinationDirectory->text();
    if (!subfolder && (destinationText.isEmpty() || !QFileInfo(destinationText).isDir()))
        return fail(tr("The destination directory not exist."));

    QString output = subfolder ? sourceDir.absoluteFilePath(QStringLiteral("VUO-HDR_Result"))
                               : QDir(destinationText).absolutePath();
    // Renaming applies only to the result subfolder. If that folder exists, the next free name
    // with _01, _02 and so on is used; without renaming, an existing folder is reused.
    if (subfolder && form->renameDirectory->isChecked())
        output = firstFree(output, [](const QString& path) { return QFileInfo::exists(path); });
    // The folder is created at this point, before any file is written. The canonical path taken
    // below is only non-empty for a path that exists.
    if (!QFileInfo(output).isDir() && !QDir().mkpath(output))
        return fail(tr("Unable to create destination directory."));
    if (!QFileInfo(output).isDir())
        return fail(tr("Unable to create destination directory."));

    sourceFiles = files;
    exposuresPerImage = perSeries;
    // currentIndex() + 1 is the reduction factor, for example index 1 gives 2 and later a scale of
    // 0.5. A disabled choice (project source) gives 1.
    sizeReduction = form->sizeReduction->isEnabled() ? form->sizeReduction->currentIndex() + 1 : 1;
    // A series of a single exposure is never aligned or cleared of ghosts, whatever the boxes say.
    align = form->alignImages->isEnabled() && form->alignImages->isChecked() && perSeries > 1;
    removeGhosts = form->removeGhosts->isEnabled() && form->removeGhosts->isChecked() && perSeries > 1;
    panoramaMode = form->panoramaMode->isChecked();
    autoLuminance = form->autoLuminance->isChecked();
    destinationPath = output;
    numberNames = form->filenameNumber->isChecked();
    outputKind = form->destinationImageFormat->currentIndex();
    quality = form->qualitySpinBox->value();
    storeExif = form->storeExif->isChecked();
    storeGps = form->storeGps->isChecked();
    convertToSrgb = form->convertToSrgb->isChecked();
    semiAutomatic = isSemiAutomatic();

    // Deep copies: the presets panel may change the originals while the
    // worker renders, and project outputs write a history text into them.
    presets.clear();
    // The current settings come first and the selected presets follow in list order. When only one
    // preset is kept, it is therefore the current settings if that box is checked, and otherwise
    // the first selected preset. A selected name that no longer exists is skipped.
    if (form->currentPreset->isChecked() && currentSettingsPreset)
        presets.push_back(currentSettingsPreset->clone());
    for (const QString& name : form->presetsList->selectedPresets())
        if (const PresetPtr preset = findPresetByName(name))
            presets.push_back(preset->clone());
    // A project alone and a semi-automatic run each produce one result per series. They fall back
    // to the current settings when nothing is chosen, and they keep only the first preset when
    // several are.
    const bool single = outputKind == Project || semiAutomatic;
    if (presets.empty() && single && currentSettingsPreset)
        presets.push_back(currentSettingsPreset->clone());
    if (presets.size() >= 2 && single)
        presets.resize(1);
    if (presets.empty())
        return fail(tr("No preset selected."));

    // Output names, fixed now so that existing files can be asked about
    // once: unique within the run and never a source file's path.
    const int count = int(files.size()) / perSeries;
    // Numbered names have at least 3 digits, more when the count needs them. Example: 1500 series
    // give 4 digits, "0001" to "1500". Names based on the source files ignore digits.
    const int digits = !numberNames ? 3 : count > 99999 ? 6 : count > 9999 ? 5 : count > 999 ? 4 : 3;
    // Both the output folder and the sources are compared as canonical paths, so that a source
    // reached through another spelling of the same folder is still recognised.
    const QString canonicalOutput = QFileInfo(output).canonicalFilePath();
    QSet<QString> sources;
    for (const QString& file : files)
        sources.insert(QFileInfo(file).canonicalFilePath());
    QSet<QString> used;
    bool existing = false;
    basePaths.clear();
    for (int i = 0; i < count; ++i) {
        QString name;
        if (numberNames) {
            name = QStringLiteral("%1").arg(i + 1, digits, 10, QLatin1Char('0'));
        } else {
            QStringList series = files.mid(i * perSeries, perSeries);
            if (isProjectFile(series.first())) {
                // A project series is named after the project file. baseName stops at the first
                // dot, so "a.b.vuox" and "a.c.vuox" both give "a", and firstFree turns the second
                // one into "a_01".
                name = QFileInfo(series.first()).baseName();
            } else {
                // Example: IMG_8, IMG_9 and IMG_10 sort to IMG_10 last, which gives
                // "IMG_10-HDR(3)"; a series of one file gives "IMG_10-HDR".
                sortNaturally(series);
                // The loader's output name for the series.
                name = QFileInfo(series.last()).baseName() +
                       (perSeries == 1 ? QStringLiteral("-HDR") : QStringLiteral("-HDR(%1)").arg(perSeries));
            }
        }
        // A candidate counts as taken when this run already uses it or when one of its output
        // files would be a source file. Files that exist but are not sources are not avoided;
        // instead the user is asked about them once, below.
        const QString base = firstFree(canonicalOutput + QLatin1Char('/') + name, [&](const QString& candidate) {
            if (used.contains(candidate))
                return true;
            for (const QString& file : outputFiles(candidate, outputKind, presets))
                if (sources.contains(file))
                    return true;
            return false;
        });
        used.insert(base);
        basePaths << base;
        // After the first existing file has been found, the remaining series are not checked.
        if (!existing)
            for (const QString& file : outputFiles(base, outputKind, presets))
                existing = existing || QFileInfo::exists(file);
    }
    // Declining keeps the dialog open with nothing started. The run fields set above are simply
    // overwritten on the next try.
    if (existing &&
        MessageBox::question(owner, tr("Batch process"),
                             tr("Some output files already exist in the destination directory. Do you want to "
                                "replace them?"),
                             YesNoSet) != Yes)
        return false;

    // The profile is read here, while the source kind still matches the form; processJob uses only
    // this copy.
    colorProfile = selectedColorProfile();
    return true;
}

void BatchProcessDialog::start()
{
    // A thread left from an earlier run is joined before workerThread is replaced.
    joinWorker();
    semiAutomatic = isSemiAutomatic();
    // The semaphore starts at exactly 2 permits. The worker returns at once from its first two
    // hand-overs and waits at the third, until a save releases a permit.
    if (semiAutomatic) {
        semaphore.tryAcquire(semaphore.available());
        semaphore.release(2);
    }
    errors = 0;
    tonedSeries = 0;
    handedOver = 0;
    saved = 0;
    workerFinished = false;
    running = true;
    // A new generation: steps still queued from an earlier run never act on this one.
    const int g = ++generation;
    // joinWorker compares the generation with this value to tell a stopped run, whose work it must
    // cancel, from one that ended normally.
    runGeneration = g;
    workerExited = false;
    emit processStarted();
    okButton()->setText(tr("Stop"));
    form->progressBar->setEnabled(true);
    for (QGroupBox* box : {form->sourceBox, form->destinationBox, form->processingBox})
        box->setEnabled(false);
    // The thread captures g, so that its current() tests and its posted steps belong to this run
    // alone.
    try {
        workerThread = startThread([this, g] { processJob(g); });
    } catch (const std::bad_alloc&) {
        // No thread for the run (a limit on tasks): every series fails as one
        // without memory, and the run ends as any other.
        const QString error = QCoreApplication::translate("HDRImage", "Out of memory.");
        const int n = int(sourceFiles.size()) / exposuresPerImage;
        for (int i = 0; i < n; ++i)
            reportFailure(sourceFiles[i * exposuresPerImage], error);
        errors = n;
        workerFinished = true;
        workerExited = true;
        // This is posted rather than called: canClose is still on the stack and returns true after
        // start, so finish runs later from the event loop.
        post(g, [this, g] { finish(g); });
    }
}

void BatchProcessDialog::stop()
{
    if (!running)
        return;
    // The generation is bumped first. From then on, the worker's current() fails and any step
    // already queued for this run is dropped. In a semi-automatic run, the permit then frees a
    // worker waiting in handOver, so that the join can end.
    ++generation;
    if (semiAutomatic)
        semaphore.release(1);
    joinWorker();
    clearRunState();
    // Leftover permits are drained so that the next run starts from the count that start() sets.
    if (semiAutomatic)
        semaphore.tryAcquire(semaphore.available());
    setProgressBar(0, 100);
    running = false;
    okButton()->setText(tr("Start"));
    for (QGroupBox* box : {form->sourceBox, form->destinationBox, form->processingBox})
        box->setEnabled(true);
    form->progressBar->setEnabled(false);
    form->presetsList->rebuild();
    emit processCanceled();
}

void BatchProcessDialog::joinWorker()
{
    // A thread that was never started, or was already joined, leaves nothing to do.
    if (!workerThread.joinable())
        return;
    // A stopped run cancels the load or merge under way; the worker may be
    // just about to start one, so the cancel repeats until it has left.
    while (!workerExited.load() && generation.load() != runGeneration) {
        // The cancels repeat every 2 ms until the worker sets workerExited. After a normal end,
        // the generation still equals runGeneration, so the loop is skipped and the join waits for
        // the worker's last lines.
        imageLoader->cancel();
        aheadLoader->cancel();
        ++hdrEngine->generation;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    workerThread.join();
}

// This runs only after the worker has been joined. Each queue is cleared under its own mutex,
// taken one at a time. A later saveProcessedImage then finds no job and returns false.
void BatchProcessDialog::clearRunState()
{
    imageLoader->clear();
    aheadLoader->clear();
    hdrEngine->clearSourceImages();
    hdrImage.reset();
    {
        std::lock_guard<std::mutex> lock(jobsMutex);
        saveJobs.clear();
    }
    std::lock_guard<std::mutex> lock(imagesMutex);
    pendingImages.clear();
}

void BatchProcessDialog::post(int g, std::function<void()> step)
{
    // The token is checked before the generation, so `this` is only read while the dialog is
    // alive. Example: steps queued by run 3 after a stop (generation 4) do nothing.
    const std::weak_ptr<char> alive = token;
    Dispatcher::post([this, alive, g, step] {
        if (!alive.expired() && generation.load() == g)
            step();
    });
}

void BatchProcessDialog::setProgressBar(int value, int maximum)
{
    // The maximum is set before the value, because QProgressBar ignores a value outside its
    // current range.
    form->progressBar->setMaximum(maximum);
    form->progressBar->setValue(value);
    emit progressChanged(value, maximum);
}

// ---- worker ----

void BatchProcessDialog::processJob(int g)
{
    // errors starts at the number of series, and each series whose outputs are all saved subtracts
    // one. A series that fails, or that a stop skips, therefore stays counted as failed.
    const int n = int(sourceFiles.size()) / exposuresPerImage;
    errors = n;
    // In an automatic run each series fills steps units: load, align if on, merge and save.
    // Example: 5 aligned series give a maximum of 20. A semi-automatic run counts one unit per
    // series instead.
    const int steps = align ? 4 : 3;
    const int maximum = semiAutomatic ? n : n * steps;
    progress = 0;
    post(g, [this, maximum] { setProgressBar(0, maximum); });
    // current() turns false once stop() or the destructor has bumped the generation. Every stage
    // checks it so that a stopped run does no more work.
    auto current = [this, g] { return generation.load() == g; };
    auto postProgress = [this, g] {
        post(g, [this] { setProgressBar(progress.load(), form->progressBar->maximum()); });
    };
    // Automatic runs load series i + 1 with the second loader while series i
    // is merged and saved: the same reads, so the same bytes, and never more
    // than one series loaded ahead.
    ImageLoader* const loaders[2] = {imageLoader.get(), aheadLoader.get()};
    // currentLoader is the index of the loader that holds, or will hold, the series now in turn.
    // It flips whenever a load ahead goes to the other loader.
    int currentLoader = 0;
    int aheadSeries = -1;
    std::future<bool> ahead;
    const float scale = 1.0f / float(sizeReduction);
    // Started as soon as series i is loaded, so that the load overlaps the
    // alignment and merge: held through the merge it adds one loaded series
    // to the peak. Started after the merge, beside tone mapping and the save,
    // its decoding buffers meet the save's and the peak rises further
    // (measured on 24 MP brackets: 60 MB more with one read at a time, 250 MB
    // with parallel reads).
    auto loadAhead = [&](int next) {
        // There is no load ahead in a semi-automatic run, past the last series, after a stop, or
        // for a project series, which the loop loads itself.
        if (semiAutomatic || next >= n || !current())
            return;
        const QStringList files = sourceFiles.mid(next * exposuresPerImage, exposuresPerImage);
        if (isProjectFile(files.first()))
            return;
        ImageLoader* const other = loaders[1 - currentLoader];
        const IccProfile profileChoice = colorProfile;
        try {
            // The task catches everything and returns false, so ahead.get() yields a result
            // instead of throwing.
            ahead = std::async(std::launch::async, [other, files, profileChoice, scale] {
                try {
                    return other->load(files, profileChoice, scale);
                } catch (...) {
                    return false;
                }
            });
        } catch (const std::exception&) {
            return; // no thread to spare (a limit on tasks): the series loads in its turn
        }
        // The flip makes the loop's next `loader` the one that this load fills.
        aheadSeries = next;
        currentLoader = 1 - currentLoader;
    };

    for (int i = 0; i < n && current(); ++i) {
        // w is the part of steps this series has not counted yet. Whatever is left, on success or
        // failure, is added at the end, so every series advances the bar by exactly steps.
        // Example: a load that fails at once adds all 3 or 4 units at the end.
        int w = steps;
        auto count = [&](int k) {
            if (semiAutomatic)
                return;
            progress += k;
            w -= k;
            postProgress();
        };
        if (semiAutomatic) {
            progress += 1;
            post(g, [this] { emit loadingImages(); });
        }
        const QStringList files = sourceFiles.mid(i * exposuresPerImage, exposuresPerImage);
        ImageLoader* const loader = loaders[currentLoader];
        std::vector<PresetPtr> seriesPresets;
        std::shared_ptr<PresetHistory> history;
        QString name;
        QString error;
        bool ok = false;
        try {
            if (isProjectFile(files.first())) {
                std::shared_ptr<HDRImage> picture = HDRImage::loadProject(files.first());
                if (picture->width() > 0 && picture->projectPreset) {
                    hdrImage = picture;
                    seriesPresets = {picture->projectPreset};
                    history = picture->projectHistory;
                    name = QFileInfo(files.first()).baseName();
                    ok = true;
                    // The project's load stands for both the load and the merge units, because a
                    // project is not merged again.
                    count(2);
                } else {
                    error = picture->errorText;
                }
            } else {
                bool loaded;
                // A series loaded ahead is collected here; get() waits for that load to end.
                if (aheadSeries == i) {
                    loaded = ahead.get();
                    aheadSeries = -1;
                    // Read again in its turn: the series before may have held
                    // the memory it needed.
                    if (!loaded && current())
                        loaded = loader->load(files, colorProfile, scale);
                } else {
                    loaded = loader->load(files, colorProfile, scale);
                }
                // A load that finished after a stop is not merged.
                ok = loaded && current();
                if (!ok) {
                    error = loader->errorText;
                } else {
                    count(1);
                    // The output name, profile and metadata are read before loader->clear(),
                    // because the series is finished with through the engine from here on.
                    hdrEngine->setSourceImages(loader->images);
                    name = loader->outputName;
                    const IccProfile profile = loader->colorProfile;
                    const QByteArray metadata = loader->metadata;
                    loader->clear();
                    // The merge is claimed before the next series loads beside
                    // it: that load leaves it room, or waits for its turn. The
                    // engine's own claims, on this thread, do not count it again;
                    // one that fails here fails there too.
                    MemoryClaim mergeRoom;
                    try {
                        // A failed claim leaves mergeRoom empty, and the merge itself then fails
                        // on its own claim.
                        mergeRoom = claimMemory(HDREngine::creationMemory(hdrEngine->sourceImages));
                    } catch (const std::bad_alloc&) {
                    }
                    loadAhead(i + 1);
                    if (align && current()) {
                        if (semiAutomatic)
                            post(g, [this] { emit alignImages(); });
                        ok = hdrEngine->alignSourceImagesSync() && current();
                        if (ok)
                            count(1);
                    }
                    if (ok && current()) {
                        if (semiAutomatic)
                            post(g, [this] { emit mergingImages(); });
                        ok = hdrEngine->createHDRImageSync(removeGhosts, panoramaMode, autoLuminance) && current();
                        if (ok)
                            count(1);
                    }
                    // A merge can report success and still leave no picture; that is treated as a
                    // failure too, with the engine's lastError.
                    ok = ok && current() && hdrEngine->hdrImage;
                    if (ok) {
                        hdrImage = hdrEngine->hdrImage;
                        hdrImage->setColorProfile(profile);
                        hdrImage->setMetadata(metadata);
                        seriesPresets = presets;
                    } else {
                        error = hdrEngine->lastError;
                    }
                    // The claim ends as soon as the merge does, before the save.
                    mergeRoom = MemoryClaim();
                    // The sources are not needed for saving; their memory is. (Not
                    // clearSourceImages: it would drop the engine's queued
                    // merge-completed signal.)
                    hdrEngine->sourceImages.clear();
                    if (ok && semiAutomatic) {
                        // The engine's signal is dropped when the engine is cleared
                        // before it is delivered; then this step tells the stage.
                        post(g, [this, series = i + 1] {
                            if (tonedSeries < series) {
                                tonedSeries = series;
                                emit toneMapping();
                            }
                        });
                    }
                }
            }

            if (ok && current()) {
                const QString basePath = basePaths.value(i);
                // Automatic runs save every preset here, on the worker. A semi-automatic run hands
                // the picture over and blocks in handOver until the GUI has taken it.
                if (!semiAutomatic) {
                    // A save cut short by a stop sets no error, so nothing is reported for it. A
                    // save that fails without a text of its own gets a fixed, untranslated
                    // message.
                    if (!saveOutputs(hdrImage, basePath, seriesPresets, history, g) && current())
                        error = hdrImage->errorText.isEmpty() ? QStringLiteral("Error saving image.")
                                                              : hdrImage->errorText;
                    count(1);
                } else {
                    handOver(g, i == n - 1, basePath, name);
                }
            }
        } catch (const std::bad_alloc&) {
            error = QCoreApplication::translate("HDRImage", "Out of memory.");
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        } catch (...) {
            error = QCoreApplication::translate("HDRImage", "Unknown error.");
        }
        // A save failure keeps ok true but sets error, so either sign reports the series. A
        // stopped run reports nothing.
        if (current() && (!ok || !error.isEmpty()))
            reportFailure(files.first(), error);

        // Loader, engine and picture are cleared after every series, whether it succeeded or not,
        // so one series' memory never meets the next one's.
        loader->clear();
        hdrEngine->clearSourceImages();
        hdrImage.reset();
        // The picture and the save's buffers go back to the system, not to the
        // kept blocks: the next alignment's sparse buffers and the load ahead's
        // decoding are mapped fresh beside whatever stays kept, and would add a
        // whole merged picture to the peak of every series after the first.
        // The heap's freed pages (decoders, encoders, metadata) go back too, so
        // that nothing builds up from series to series.
        trimPixelBlocks();
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        // After a stop the loop leaves without adding the leftover units; stop() resets the bar
        // anyway.
        if (!current())
            break;
        if (!semiAutomatic) {
            progress += w;
            postProgress();
        }
    }

    // A load ahead can still be running when the loop breaks after a stop. It is waited for here,
    // and its loader, which is currentLoader after the flip, is cleared.
    if (ahead.valid()) {
        ahead.wait(); // a stopped run cancelled it
        loaders[currentLoader]->clear();
    }
    // workerFinished is set before the end is posted. The save jobs and the posted step test it
    // along with the hand-over and save counts.
    workerFinished = true;
    // In a semi-automatic run, the end waits until every handed-over picture has been saved. If
    // saves are still due, the save job that brings the counts level posts finish instead.
    if (semiAutomatic && current()) {
        post(g, [this, g] {
            if (workerFinished.load() && handedOver.load() == saved.load())
                finish(g);
        });
    } else {
        post(g, [this, g] { finish(g); });
    }
    // This is set last: joinWorker keeps cancelling until it sees this flag.
    workerExited = true;
}

void BatchProcessDialog::handOver(int g, bool last, const QString& basePath, const QString& name)
{
    // The picture travels as a serialized byte array, so that the GUI rebuilds its own HDRImage
    // with fromByteArray instead of sharing the worker's.
    auto data = std::make_shared<UData>();
    data->name = name;
    hdrImage->toByteArray(data->data);
    {
        std::lock_guard<std::mutex> lock(jobsMutex);
        // The save job is queued before its image, and both queues are first-in first-out.
        // Whenever the GUI takes an image, the job for that image is therefore already waiting at
        // the front. The jobs run on the GUI thread from saveProcessedImage, with g = -1, so
        // saveOutputs does not check for a stop.
        saveJobs.push_back([this, basePath, last, g](const std::shared_ptr<HDRImage>& picture,
                                                   const std::vector<PresetPtr>& jobPresets) {
            bool ok = false;
            QString error;
            try {
                // No history is passed, so a project output gets a new one-entry history.
                ok = saveOutputs(picture, basePath, jobPresets, nullptr, -1);
                if (!ok && picture)
                    error = picture->errorText;
            } catch (const std::bad_alloc&) {
                error = QCoreApplication::translate("HDRImage", "Out of memory.");
            } catch (const std::exception& e) {
                error = QString::fromLocal8Bit(e.what());
            } catch (...) {
            }
            if (!ok)
                reportFailure(basePath, error);
            // Every handed-over picture saved once the worker has left: the
            // end (a failed last series hands nothing over).
            const int savedNow = ++saved;
            // The last series ends the run as soon as it is saved, even if that save failed. When
            // the last series fails, nothing is handed over for it, and the counts decide instead.
            if (last || (workerFinished.load() && savedNow == handedOver.load()))
                post(g, [this, g] { finish(g); });
            return last;
        });
    }
    {
        std::lock_guard<std::mutex> lock(imagesMutex);
        // The progress is recorded under the lock along with the image, so that the bar shows this
        // series' value when the GUI takes it.
        data->progress = progress.load();
        pendingImages.push_back(data);
        handedOver += 1;
    }
    post(g, [this] { emit processedImage(); });
    // This is where the worker blocks once the permits set by start() run out. A save, stop(),
    // finish() or the destructor releases a permit.
    semaphore.acquire(1);
}

bool BatchProcessDialog::saveOutputs(const std::shared_ptr<HDRImage>& picture, const QString& basePath,
                                     const std::vector<PresetPtr>& outputPresets,
                                     const std::shared_ptr<PresetHistory>& history, int g)
{
    // The outputs follow the same naming as outputFiles. The project is written with the first
    // preset only, and a suffix is added to the image names when there are two or more presets.
    // The first file that fails ends the call, leaving later presets unwritten. A g of -1 skips
    // the stop checks.
    if (!picture || outputPresets.empty())
        return false;
    for (size_t k = 0; k < outputPresets.size(); ++k) {
        // Stop is prompt: no new file once the run has ended.
        if (g >= 0 && generation.load() != g)
            return false;
        const PresetPtr& preset = outputPresets[k];
        const ToneMapParams params = buildToneMapParams(*preset);
        bool ok = true;
        if (writesProject(outputKind) && k == 0) {
            std::shared_ptr<PresetHistory> projectHistory = history;
            // Merged series and every semi-automatic save start a new history, holding just this
            // preset and described as "Create image". A project source in an automatic run keeps
            // the history it was loaded with. The description is written into the run's own copy
            // of the preset.
            if (!projectHistory || semiAutomatic) {
                preset->description = QCoreApplication::translate("HistoryWidget", "Create image");
                projectHistory = std::make_shared<PresetHistory>();
                projectHistory->appendPreset(preset);
            }
            ok = picture->saveProject(basePath + QStringLiteral(".vuox"), preset, projectHistory, nullptr);
            if (ok && g >= 0 && generation.load() != g)
                return false;
        }
        const QString name = outputPresets.size() >= 2 ? basePath + QLatin1Char('_') + presetSuffix(*preset)
                                                        : basePath;
        if (ok) {
            switch (outputKind) {
            case Jpeg:
            case ProjectJpeg:
                ok = picture->saveJpegWith(name + QStringLiteral(".jpg"), quality, storeExif, storeGps, convertToSrgb,
                                           params);
                break;
            case Tiff8:
            case ProjectTiff8:
            case Tiff16:
            case ProjectTiff16:
                ok = picture->saveTiffWith(name + QStringLiteral(".tif"),
                                           outputKind == Tiff8 || outputKind == ProjectTiff8, storeExif, storeGps,
                                           convertToSrgb, params, false);
                break;
            // A project-only output has written its .vuox file already, and there is no image to
            // add.
            default:
                break;
            }
        }
        if (!ok)
            return false;
    }
    // This counts the series as done only once every preset's files have been written. It runs on
    // the worker in automatic runs and on the GUI thread in semi-automatic ones, hence the atomic
    // counter.
    errors -= 1;
    return true;
}

void BatchProcessDialog::finish(int g)
{
    // Once per run: a stopped or already finished run has nothing left to end.
    if (g != generation.load() || !running)
        return;
    if (semiAutomatic)
        semaphore.release(1); // a worker still waiting at the last hand-over leaves
    // The generation still equals the run's, so joinWorker does not cancel anything; it waits for
    // the worker's last lines.
    joinWorker();
    clearRunState();
    // The permits are drained so that the next run starts from the count start() sets.
    if (semiAutomatic)
        semaphore.tryAcquire(semaphore.available());
    running = false;
    okButton()->setText(tr("Start"));
    for (QGroupBox* box : {form->sourceBox, form->destinationBox, form->processingBox})
        box->setEnabled(true);
    setProgressBar(0, 100);
    form->progressBar->setEnabled(false);
    // Example: 6 series with 1 failure give processCompleted(5, 1). std::max keeps a zero
    // exposuresPerImage from dividing by zero.
    const int failed = errors.load();
    const int series = int(sourceFiles.size()) / std::max(exposuresPerImage, 1);
    emit processCompleted(series - failed, failed);
    form->presetsList->rebuild();
}

// ---- semi-automatic hand-over ----

std::shared_ptr<HDRImage> BatchProcessDialog::takeProcessedImage()
{
    // Images come out oldest first. The result is null when none is waiting. Deserialization runs
    // outside the lock, so the worker can go on handing over.
    UDataPtr data;
    {
        std::lock_guard<std::mutex> lock(imagesMutex);
        if (pendingImages.empty())
            return nullptr;
        data = pendingImages.front();
        pendingImages.pop_front();
    }
    std::shared_ptr<HDRImage> picture = HDRImage::fromByteArray(data->data);
    takenName = data->name;
    // The bar jumps to the value recorded when this image was handed over.
    setProgressBar(data->progress, form->progressBar->maximum());
    return picture;
}

bool BatchProcessDialog::saveProcessedImage(const std::shared_ptr<HDRImage>& picture, PresetPtr preset)
{
    // The oldest save job runs with the GUI's picture and preset, while jobsMutex is held.
    // imagesMutex is taken inside it, and handOver and clearRunState never hold both mutexes at
    // once.
    std::lock_guard<std::mutex> lock(jobsMutex);
    if (saveJobs.empty())
        return false;
    const bool last = saveJobs.front()(picture, {preset});
    saveJobs.pop_front();
    // Each save frees one permit, so a worker waiting in handOver goes on.
    semaphore.release(1);
    bool waiting;
    {
        std::lock_guard<std::mutex> imagesLock(imagesMutex);
        waiting = !pendingImages.empty();
    }
    // When another image is already waiting, processedImage is posted again and false is returned.
    // Otherwise the result is true unless this was the last series. With no job queued, the result
    // is false.
    if (waiting) {
        const int g = generation.load();
        post(g, [this] { emit processedImage(); });
        return false;
    }
    return !last;
}
