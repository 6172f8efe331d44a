/*
 * The masks panel: a list whose row 0 stands for the base image and whose rows 1 and on each hold
 * a MaskPanel for one of the preset's masks, with row r kept in step with preset->masks[r - 1] and
 * each mask named by its mask number 1 to 12. Buttons, menus and shortcuts choose the tool, brush,
 * tools opacity, auto-mask sensitivity and overlay colour. The panel never edits pixels itself:
 * the image side registers listeners and reads the current state through the lambdas of
 * maskToolCallbacks, and each user action reaches those listeners through call. Selection and
 * hover choose which mask preset is shown through maskPresetSelected, and overlay visibility and
 * colour are kept in Settings.
 */
#include "ui/editing/MasksPanel.h"

#include "hdrimage/HDRImage.h"
#include "ui/editing/MaskPanel.h"
#include "ui/editing/Slider.h"
#include "ui/look/Settings.h"
#include "ui/look/StylePalette.h"

#include "ui_MasksPanel.h"

#include <QActionGroup>
#include <QButtonGroup>
#include <QCursor>
#include <QEvent>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QWidgetAction>

// The editing panels' icons are compiled into this static library.
static void initMasksResources()
{
    // The static flag registers the resources once per process, however many panels are built.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(editing);
        done = true;
    }
}

namespace {

// Settings keys: the overlay colour is stored as 1 (green) or 2 (red), the visibility as a bool.
const char* const kMaskColorKey = "MasksPanel/maskColor";
const char* const kMaskVisibleKey = "MasksPanel/maskVisible";

// %1 takes the item margins chosen in applyItemStyle; the string goes through fillStyleSheet
// before use.
const char* const kItemStyle =
    "::item { margin: %1; background-color: <window>; min-height: 40; color: <text>;} "
    "::item:selected { background-color: <selectedWindow>; color: <text>; } "
    "::item:hover { background-color: <hoverWindow>; color: <lightText>; } "
    "::item:selected:hover { background-color: <hoverWindow>; }";

// The panel that receives MaskPanel's overlay callback, which carries no row: the last panel
// constructed, cleared by its destructor.
MasksPanel* overlayOwner = nullptr;

// Walks up from the row's parent and returns the first ancestor that is a MasksPanel; a null row
// or no such ancestor gives nullptr.
MasksPanel* panelOf(QWidget* row)
{
    for (QWidget* w = row ? row->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* panel = qobject_cast<MasksPanel*>(w))
            return panel;
    }
    return nullptr;
}

} // namespace

MasksPanel::MasksPanel(QWidget* parent) : QWidget(parent), ui(new Ui::MasksPanel)
{
    // The look and editing resources are registered before setupUi, which loads the form's icons
    // from them.
    initLookResources();
    initMasksResources();
    ui->setupUi(this);

    // Tool tips name their shortcuts; the buttons take them.
    const struct {
        QAbstractButton* button;
        const char* key;
        const char* icon;
    } buttons[] = {
        {ui->newButton, "M", "Add_16.png"},
        {ui->duplicateButton, "D", "Copy_16.png"},
        {ui->invertButton, "I", "Invert_16.png"},
        {ui->clearButton, "Alt+C", "Refresh_16.png"},
        {ui->removeButton, "Alt+D", "Delete_16.png"},
        {ui->masksVisible, "S", "Mask_16.png"},
        {ui->brushButton, "B", "Brush_16.png"},
        {ui->fillButton, "F", "Fill_16.png"},
        {ui->linerGradientButton, "L", "LinearGradient_16.png"},
        {ui->radialGradientButton, "R", "RadialGradient_16.png"},
        {ui->autoButton, "A", "AutoMask_16.png"},
    };
    // Each button gets its key as shortcut and as a tool tip suffix, e.g. "[Alt+D]", and a tinted
    // icon; only the remove button is tinted red.
    for (const auto& b : buttons) {
        b.button->setShortcut(QKeySequence(QString::fromLatin1(b.key)));
        b.button->setToolTip(b.button->toolTip() + QStringLiteral(" [%1]").arg(QString::fromLatin1(b.key)));
        const QString file = QStringLiteral(":/MainWindow/Resources/") + QLatin1String(b.icon);
        b.button->setIcon(b.button == ui->removeButton ? createColoredIcon(file, QColor(255, 64, 64), 210, 255, 100)
                                                       : createColoredIcon(file, Qt::white, 170, 210, 50));
    }
    // The opacity button has no key of its own: the digit shortcuts below set its slider.
    ui->opacityButton->setToolTip(ui->opacityButton->toolTip() + QStringLiteral(" [1]-[0]"));

    // Rows report to the panel that holds them, found when they call: a
    // panel being destroyed is no MasksPanel any more and hears nothing.
    MaskPanel::renameCallback = [](MaskPanel* row, const QString& name) {
        if (MasksPanel* panel = panelOf(row))
            panel->setMaskName(row, name);
    };
    MaskPanel::enabledCallback = [](MaskPanel* row, bool checked) {
        if (MasksPanel* panel = panelOf(row))
            panel->setMaskEnabled(row, checked);
    };
    MaskPanel::opacityCallback = [](MaskPanel* row, int value, bool final) {
        if (MasksPanel* panel = panelOf(row))
            panel->setMaskOpacity(row, value, final);
    };
    overlayOwner = this;
    // The overlay callback has no row to search from, so it goes to overlayOwner and does nothing
    // when that is null.
    MaskPanel::overlayCallback = [](bool show) {
        if (overlayOwner)
            overlayOwner->setOverlaySuppressed(show);
    };

    // The tools opacity slider sits in the opacity button's popup; its range 1 to 100 keeps the
    // opacity above zero.
    auto* opacityMenu = new QMenu(this);
    toolsOpacitySlider = new Slider;
    toolsOpacitySlider->setOrientation(Qt::Horizontal);
    toolsOpacitySlider->setFixedSize(100, 13);
    toolsOpacitySlider->setRange(1, 100);
    toolsOpacitySlider->setValue(100);
    // The filter watches the slider's show, hide and release events (see eventFilter).
    toolsOpacitySlider->installEventFilter(this);
    connect(toolsOpacitySlider, &QSlider::valueChanged, this, &MasksPanel::opacityValueChanged);
    auto* opacityAction = new QWidgetAction(opacityMenu);
    opacityAction->setDefaultWidget(toolsOpacitySlider);
    opacityMenu->addAction(opacityAction);
    ui->opacityButton->setMenu(opacityMenu);

    // Digits, brackets: only with the brush, only while the panel is enabled.
    const auto shortcut = [this](const QString& key, std::function<void()> effect) {
        // Shortcuts belong to the panel, so they fire wherever focus is within its window; the
        // check below gates them.
        auto* s = new QShortcut(QKeySequence(key), this);
        connect(s, &QShortcut::activated, this, [this, effect] {
            if (isEnabled() && ui->brushButton->isChecked())
                effect();
        });
    };
    for (int digit = 0; digit <= 9; ++digit) {
        // Digits map to tens with 0 as the top: 1 gives 10, 5 gives 50, 0 gives 100.
        const int value = digit == 0 ? 100 : 10 * digit;
        shortcut(QString::number(digit), [this, value] { toolsOpacitySlider->setValue(value); });
    }

    // The four tool buttons are exclusive: checking one unchecks the previously checked one.
    auto* toolGroup = new QButtonGroup(this);
    toolGroup->setExclusive(true);
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(ui->brushButton), static_cast<QAbstractButton*>(ui->fillButton),
                               static_cast<QAbstractButton*>(ui->linerGradientButton),
                               static_cast<QAbstractButton*>(ui->radialGradientButton)})
        toolGroup->addButton(b);
    // The overlay colours and the five sensitivity levels are each exclusive choices.
    auto* colorGroup = new QActionGroup(this);
    colorGroup->setExclusive(true);
    colorGroup->addAction(ui->actionGreenColor);
    colorGroup->addAction(ui->actionRedColor);
    auto* sensitivityGroup = new QActionGroup(this);
    sensitivityGroup->setExclusive(true);
    for (QAction* a : {ui->actionVeryLowSensitivity, ui->actionLowSensitivity, ui->actionMediumSensitivity,
                       ui->actionHighSensitivity, ui->actionVeryHighSensitivity})
        sensitivityGroup->addAction(a);
    auto* colorMenu = new QMenu(this);
    colorMenu->addActions({ui->actionGreenColor, ui->actionRedColor});
    ui->masksVisible->setMenu(colorMenu);
    auto* sensitivityMenu = new QMenu(this);
    sensitivityMenu->addActions(sensitivityGroup->actions());
    ui->autoButton->setMenu(sensitivityMenu);
    // The actions' shortcuts work while their menus are closed.
    addActions(colorGroup->actions());
    addActions(sensitivityGroup->actions());

    // The brush menu lives in the brush button's popup; any change to its parameters goes to
    // brushParametersChanged.
    brushMenu = new BrushMenu;
    connect(brushMenu, &BrushMenu::parametersChanged, this, &MasksPanel::brushParametersChanged);
    auto* brushPopup = new QMenu(this);
    auto* brushAction = new QWidgetAction(brushPopup);
    brushAction->setDefaultWidget(brushMenu);
    brushPopup->addAction(brushAction);
    ui->brushButton->setMenu(brushPopup);
    // Brackets step the brush size, Ctrl with brackets the hardness, under the same
    // brush-and-enabled gate.
    shortcut(QStringLiteral("["), [this] { brushMenu->smallerSize(); });
    shortcut(QStringLiteral("]"), [this] { brushMenu->largerSize(); });
    shortcut(QStringLiteral("Ctrl+["), [this] { brushMenu->smallerHardness(); });
    shortcut(QStringLiteral("Ctrl+]"), [this] { brushMenu->largerHardness(); });

    // Buttons with a menu act on a click and open the menu from their arrow; the style sheet's
    // popupMode="1" selector matches this mode.
    for (QToolButton* b : ui->widget1->findChildren<QToolButton*>() + ui->widget2->findChildren<QToolButton*>()) {
        if (b->menu())
            b->setPopupMode(QToolButton::MenuButtonPopup);
    }
    // The theme draws tool-bar buttons framed; their menu part would otherwise
    // be drawn as a black box.
    ui->toolBar->setStyleSheet(fillStyleSheet(QStringLiteral(
        "QToolButton[popupMode=\"1\"] { padding-right: 10px; } "
        "QToolButton::menu-button { border: none; background: transparent; width: 10px; } "
        "QToolButton::menu-arrow { image: url(:/Style/QSpinBox/down.png); width: 7px; height: 4px; } "
        "QToolButton::menu-arrow:hover { image: url(:/Style/QSpinBox/down-hover.png); } "
        "QToolButton::menu-arrow:disabled { image: url(:/Style/QSpinBox/down-disabled.png); } "
        "QToolButton#separatorButton, QToolButton#separatorButton_2, QToolButton#separatorButton_22 "
        "{ border: none; background: transparent; padding: 0px; }")));

    // Row 0 is the base image: shorter, mask number 0, no thumbnail, and maskAt(0) gives it no
    // preset mask.
    auto* baseItem = new QListWidgetItem;
    baseItem->setSizeHint(QSize(0, 20));
    ui->masksList->addItem(baseItem);
    auto* baseRow = new MaskPanel(tr("Base image"), baseItem, 0, QImage(), false);
    baseRow->installEventFilter(this);
    ui->masksList->setItemWidget(baseItem, baseRow);
    // The list and its viewport are filtered for leave and paint events.
    ui->masksList->installEventFilter(this);
    ui->masksList->viewport()->installEventFilter(this);
    ui->masksList->setCurrentRow(0);

    // The saved visibility is applied with signals blocked, so nothing is written back and no
    // overlay listener is called during construction.
    const bool visible = Settings::value(QString::fromLatin1(kMaskVisibleKey), true).toBool();
    {
        const QSignalBlocker blocker(ui->masksVisible);
        ui->masksVisible->setChecked(visible);
    }
    maskOverlayVisible = visible;
    // Colour 1 is the default; a stored value other than 1 or 2 is ignored, leaving
    // maskOverlayColor as initialised and neither colour action checked.
    const int color = Settings::value(QString::fromLatin1(kMaskColorKey), 1).toInt();
    if (color == 1 || color == 2) {
        maskOverlayColor = color;
        (color == 1 ? ui->actionGreenColor : ui->actionRedColor)->setChecked(true);
    }
    // Without a small image yet, new and duplicate start disabled.
    updateButtons();
}

MasksPanel::~MasksPanel()
{
    // Another panel may have taken the overlay callback since; only the current owner clears it.
    if (overlayOwner == this)
        overlayOwner = nullptr;
}

// Gives nullptr for a row out of range or whose widget is no MaskPanel.
MaskPanel* MasksPanel::row(int r) const
{
    QListWidgetItem* item = ui->masksList->item(r);
    return item ? qobject_cast<MaskPanel*>(ui->masksList->itemWidget(item)) : nullptr;
}

// Searches mask rows only, so mask number 0 or an unknown number gives nullptr.
MaskPanel* MasksPanel::rowOf(int maskNumber) const
{
    for (int r = 1; r < ui->masksList->count(); ++r) {
        MaskPanel* p = row(r);
        if (p && p->maskNumber == maskNumber)
            return p;
    }
    return nullptr;
}

// Row r shows masks[r - 1]; row 0, a missing preset and rows past the list give nullptr.
MaskPresetPtr MasksPanel::maskAt(int r) const
{
    if (!preset || r < 1 || r - 1 >= preset->masks.size())
        return nullptr;
    return preset->masks[r - 1];
}

// The row count includes the base row: 13 rows mean 12 masks, all mask numbers taken, so new and
// duplicate turn off; both also need a small image for the thumbnail.
void MasksPanel::updateButtons()
{
    const int rows = ui->masksList->count();
    const bool maskSelected = ui->masksList->currentRow() >= 1;
    ui->newButton->setEnabled(rows <= 12 && smallImage);
    ui->duplicateButton->setEnabled(maskSelected && smallImage && rows < 13);
    ui->clearButton->setEnabled(maskSelected);
    ui->invertButton->setEnabled(maskSelected);
    ui->removeButton->setEnabled(maskSelected);
    // The second button group only has something to act on while a mask row is selected.
    ui->widget2->setEnabled(maskSelected);
}

// Three modes: refreshOnly syncs row opacities, keepMasks hands the old masks to the new preset,
// otherwise the rows are rebuilt; every mode ends with the new preset current.
void MasksPanel::setPreset(const PresetPtr& newPreset, bool keepMasks, bool refreshOnly)
{
    if (refreshOnly) {
        if (newPreset) {
            for (const MaskPresetPtr& mask : newPreset->masks) {
                // Rows are matched by mask number, not position, and are neither added nor removed
                // here.
                if (MaskPanel* r = mask ? rowOf(mask->maskNumber) : nullptr)
                    r->setOpacity(mask->opacity);
            }
        }
    } else if (keepMasks && preset && newPreset) {
        // The new preset shares the old mask objects and its mask number counter; the rows stay as
        // they are.
        newPreset->masks = preset->masks;
        newPreset->maskNumber = preset->maskNumber;
    } else {
        clearMasks();
        preset = newPreset;
        if (newPreset) {
            for (const MaskPresetPtr& mask : newPreset->masks) {
                // Null entries get no row.
                if (!mask)
                    continue;
                auto* item = new QListWidgetItem;
                item->setSizeHint(QSize(0, 40));
                ui->masksList->addItem(item);
                // Rows start with a null thumbnail, which updateThumbnail leaves alone until
                // updateThumbnails(true) gives it an image.
                auto* r = new MaskPanel(mask->name, item, mask->maskNumber, QImage(), true);
                r->installEventFilter(this);
                r->setOpacity(mask->opacity);
                r->setEnabledChecked(mask->enabled);
                ui->masksList->setItemWidget(item, r);
            }
        }
        updateButtons();
    }
    preset = newPreset;
}

// The first image only enables the buttons; a later one reallocates and redraws every thumbnail
// when its size differs or it is null, and otherwise leaves them as they are.
void MasksPanel::setImage(const std::shared_ptr<HDRImage>& smallPicture)
{
    if (smallImage) {
        const bool resized = !smallPicture || smallPicture->width() != smallImage->width() ||
                             smallPicture->height() != smallImage->height();
        smallImage = smallPicture;
        if (resized)
            updateThumbnails(true);
    } else {
        smallImage = smallPicture;
        updateButtons();
    }
}

void MasksPanel::clearImage()
{
    // Forgets the current mask number so the next selection reports 0 as the previous mask.
    currentMaskNumber = 0;
    smallImage.reset();
    clearMasks();
}

void MasksPanel::clearMasks()
{
    hoveredRow = nullptr;
    const bool maskSelected = ui->masksList->currentRow() >= 1;
    {
        const QSignalBlocker blocker(ui->masksList);
        // Rows are removed from the end down to row 1, keeping the base row; the list's signals
        // are blocked so the selection slot does not run for each removal.
        for (int r = ui->masksList->count() - 1; r >= 1; --r) {
            QListWidgetItem* item = ui->masksList->item(r);
            QWidget* w = ui->masksList->itemWidget(item);
            delete ui->masksList->takeItem(r);
            delete w;
        }
        ui->masksList->setCurrentRow(0);
    }
    // The slot runs once, only if a mask had been selected; it still updates the buttons when no
    // small image remains.
    if (maskSelected)
        on_masksList_currentRowChanged(0);
    updateButtons();
    // Emitted on every call, so the shown preset is cleared even when no mask was selected.
    emit maskPresetSelected(nullptr);
}

void MasksPanel::updateThumbnail(int maskNumber)
{
    MaskPanel* r = rowOf(maskNumber);
    // Rows without a thumbnail image and calls without a small image are skipped.
    if (!r || r->thumbnail.isNull() || !smallImage)
        return;
    // The mask is written pixel for pixel: the image must have the picture's size.
    if (r->thumbnail.size() != QSize(smallImage->width(), smallImage->height()))
        r->setThumbnail(QImage(smallImage->width(), smallImage->height(), QImage::Format_ARGB32));
    QImage& image = r->thumbnail;
    // Transparent grey under the mask: writeMaskToAlpha then fills each pixel of the rows it
    // writes.
    image.fill(QColor(192, 192, 192, 0));
    uchar* bits = image.bits(); // detached once, before the workers write rows
    // The callback turns a row index y, from 0 to height - 1, into that scanline's 32-bit pixels;
    // the stride comes from the image rather than width * 4.
    const int stride = image.bytesPerLine();
    smallImage->writeMaskToAlpha(maskNumber, [bits, stride](int y) {
        return reinterpret_cast<uint32_t*>(bits + size_t(y) * stride);
    });
    // The row reads its content flag from the mask being enabled in the small copy.
    r->hasContent = smallImage->isMaskEnabled(maskNumber);
    r->flagThumbnailReady();
}

void MasksPanel::updateThumbnails(bool newImages)
{
    // Only the base row: nothing to draw.
    if (ui->masksList->count() <= 1)
        return;
    for (int i = 1; i < ui->masksList->count(); ++i) {
        MaskPanel* r = row(i);
        if (!r)
            continue;
        // With newImages every mask row gets a fresh image at the small copy's size before it is
        // drawn.
        if (newImages && smallImage)
            r->setThumbnail(QImage(smallImage->width(), smallImage->height(), QImage::Format_ARGB32));
        updateThumbnail(r->maskNumber);
    }
}

void MasksPanel::setHistoryCallbacks(const HistoryCallbacks& callbacks) { historyCallbacks = callbacks; }

MaskToolCallbacks MasksPanel::maskToolCallbacks()
{
    // Every lambda captures this, so the callbacks may only be used while the panel lives.
    MaskToolCallbacks c;
    c.currentTool = [this] {
        if (ui->brushButton->isChecked())
            return MasksTools::Brush;
        if (ui->fillButton->isChecked())
            return MasksTools::Fill;
        if (ui->radialGradientButton->isChecked())
            return MasksTools::RadialGradient;
        // Linear is the fallback whenever none of the other three is checked, including when no
        // tool is.
        return MasksTools::LinearGradient;
    };
    c.brushSize = [this] { return brushMenu->sizeStep; };
    // Hardness steps map to quarters from 0: step 1 gives 0, step 3 gives 0.5, step 5 gives 1.0.
    c.brushHardness = [this] { return float(brushMenu->hardnessStep - 1) * 0.25f; };
    // Slider 1 to 100 becomes 0.01 to 1.0.
    c.toolsOpacity = [this] { return float(toolsOpacitySlider->value()) * 0.01f; };
    c.currentMask = [this] {
        const MaskPanel* r = row(ui->masksList->currentRow());
        // The base row or no selection reports mask 0.
        return r ? r->maskNumber : 0;
    };
    c.autoMask = [this] { return ui->autoButton->isChecked(); };
    c.autoMaskSensitivity = [this] {
        // Each level doubles the last, from 0.1875 to 3.0; no level checked gives 0.
        const std::pair<QAction*, float> values[] = {
            {ui->actionVeryLowSensitivity, 0.1875f}, {ui->actionLowSensitivity, 0.375f},
            {ui->actionMediumSensitivity, 0.75f},    {ui->actionHighSensitivity, 1.5f},
            {ui->actionVeryHighSensitivity, 3.0f}};
        for (const auto& v : values) {
            if (v.first->isChecked())
                return v.second;
        }
        return 0.0f;
    };
    c.updateThumbnail = [this](int n) { updateThumbnail(n); };
    // The add functions only append: a listener registered twice is called twice, and none is ever
    // removed.
    c.addNewMaskListener = [this](const std::function<void(int)>& l) { newMaskListeners.push_back(l); };
    c.addDuplicateMaskListener = [this](const std::function<void(int, int)>& l) { duplicateMaskListeners.push_back(l); };
    c.addInvertMaskListener = [this](const std::function<void(int)>& l) { invertMaskListeners.push_back(l); };
    c.addClearMaskListener = [this](const std::function<void(int)>& l) { clearMaskListeners.push_back(l); };
    c.addRemoveMaskListener = [this](const std::function<void(int)>& l) { removeMaskListeners.push_back(l); };
    c.addToolListener = [this](const std::function<void(const MasksTools::Tools&)>& l) { toolListeners.push_back(l); };
    c.addBrushListener = [this](const std::function<void(int, float)>& l) { brushListeners.push_back(l); };
    c.addToolsOpacityListener = [this](const std::function<void(float)>& l) { toolsOpacityListeners.push_back(l); };
    c.addAutoMaskListener = [this](const std::function<void(bool)>& l) { autoMaskListeners.push_back(l); };
    c.addCurrentMaskListener = [this](const std::function<void(int, int)>& l) { currentMaskListeners.push_back(l); };
    c.addMaskHoverListener = [this](const std::function<void(int)>& l) { maskHoverListeners.push_back(l); };
    c.addOverlayListener = [this](const std::function<void()>& l) { overlayListeners.push_back(l); };
    c.addReservedListener1 = [this](const std::function<void()>& l) { reservedListeners1.push_back(l); };
    c.addReservedListener2 = [this](const std::function<void()>& l) { reservedListeners2.push_back(l); };
    c.widget = [this] { return static_cast<QWidget*>(this); };
    return c;
}

// --- Selection and the mask buttons ---

void MasksPanel::on_masksList_currentRowChanged(int currentRow)
{
    // Buttons follow the selection even without an image; everything after needs the small image.
    updateButtons();
    if (!smallImage)
        return;
    const MaskPanel* r = row(currentRow);
    const int n = r ? r->maskNumber : 0;
    // Listeners get the new and the previous mask number, e.g. moving from mask 3 to the base row
    // reports (0, 3).
    call(currentMaskListeners, n, currentMaskNumber);
    currentMaskNumber = n;
    emit maskPresetSelected(maskAt(currentRow));
}

int MasksPanel::addMask(bool isNew)
{
    if (!preset)
        return 0;
    // Mask numbers 1 to 12 index used directly; rows with numbers outside that range are ignored.
    bool used[13] = {};
    int largestSerial = 0;
    for (int i = 1; i < ui->masksList->count(); ++i) {
        const MaskPanel* r = row(i);
        if (!r || r->maskNumber < 1 || r->maskNumber > 12)
            continue;
        used[r->maskNumber] = true;
        if (const MaskPresetPtr mask = preset->mask(r->maskNumber))
            largestSerial = std::max(largestSerial, mask->serial);
    }
    // The lowest free number is taken and the name uses a serial one past the largest: numbers 1,
    // 2, 4 with serials 1, 2, 5 give number 3 named "Mask 6".
    int n = 1;
    while (n <= 12 && used[n])
        ++n;
    // All twelve numbers taken (or no preset, above) returns 0, which the callers treat as nothing
    // added.
    if (n > 12)
        return 0;
    const int serial = largestSerial + 1;
    const QString name = tr("Mask %1").arg(serial);
    // Prepending to the masks and inserting the row at 1 keep row r matched with masks[r - 1].
    preset->masks.prepend(std::make_shared<MaskPreset>(name, serial, n));

    auto* item = new QListWidgetItem;
    item->setSizeHint(QSize(0, 40));
    ui->masksList->insertItem(1, item);
    // A thumbnail image is allocated only with a small copy, since updateThumbnail needs the size.
    const QImage thumbnail =
        smallImage ? QImage(smallImage->width(), smallImage->height(), QImage::Format_ARGB32) : QImage();
    auto* r = new MaskPanel(name, item, n, thumbnail, isNew);
    r->installEventFilter(this);
    ui->masksList->setItemWidget(item, r);
    // Selecting the new row runs the selection slot at once, so current-mask listeners hear of it
    // before the new or duplicate listeners are called.
    ui->masksList->setCurrentRow(1);
    updateButtons();
    return n;
}

void MasksPanel::on_newButton_clicked()
{
    const int n = addMask(true);
    if (n == 0)
        return;
    // The name editor opens on the new row before listeners create the mask data.
    row(1)->startRename();
    call(newMaskListeners, n);
}

void MasksPanel::on_duplicateButton_clicked()
{
    // The source is read before addMask, which moves the selection to the new row.
    const MaskPanel* selected = row(ui->masksList->currentRow());
    const int source = selected ? selected->maskNumber : 0;
    const int n = addMask(false);
    if (n == 0)
        return;
    row(1)->startRename();
    call(duplicateMaskListeners, source, n);
}

void MasksPanel::on_invertButton_clicked()
{
    const MaskPanel* selected = row(ui->masksList->currentRow());
    call(invertMaskListeners, selected ? selected->maskNumber : 0);
}

void MasksPanel::on_clearButton_clicked()
{
    const MaskPanel* selected = row(ui->masksList->currentRow());
    call(clearMaskListeners, selected ? selected->maskNumber : 0);
}

void MasksPanel::on_removeButton_clicked()
{
    const int r = ui->masksList->currentRow();
    MaskPanel* selected = row(r);
    if (r < 1 || !selected)
        return;
    // Listeners hear of the removal while the row and its preset entry still exist.
    call(removeMaskListeners, selected->maskNumber);
    if (preset && r - 1 < preset->masks.size())
        preset->masks.removeAt(r - 1);
    // The hover pointer is cleared so eventFilter never compares against the deleted row.
    if (hoveredRow == selected)
        hoveredRow = nullptr;
    // While the item is taken the list reports the neighbour's row number from
    // before the removal; the selection steps run once rows and masks are in step.
    {
        const QSignalBlocker blocker(ui->masksList);
        delete ui->masksList->takeItem(r);
        delete selected;
    }
    // Runs the selection steps once for whichever row the list now selects.
    on_masksList_currentRowChanged(ui->masksList->currentRow());
}

// --- Tools ---

void MasksPanel::toolToggled(MasksTools::Tools tool) { call(toolListeners, tool); }

// The checked state is ignored: a switch toggles two buttons, each reporting its own tool, and
// listeners can read currentTool for the active one.
void MasksPanel::on_brushButton_toggled(bool) { toolToggled(MasksTools::Brush); }
void MasksPanel::on_fillButton_toggled(bool) { toolToggled(MasksTools::Fill); }
void MasksPanel::on_linerGradientButton_toggled(bool) { toolToggled(MasksTools::LinearGradient); }
void MasksPanel::on_radialGradientButton_toggled(bool) { toolToggled(MasksTools::RadialGradient); }

void MasksPanel::brushParametersChanged()
{
    // Changing brush parameters also switches to the brush.
    ui->brushButton->setChecked(true);
    call(brushListeners, brushMenu->sizeStep, float(brushMenu->hardnessStep - 1) * 0.25f);
}

void MasksPanel::opacityValueChanged(int value)
{
    // E.g. 35 shows "35%" and sends 0.35.
    ui->opacityButton->setText(QStringLiteral("%1%").arg(value));
    call(toolsOpacityListeners, float(value) * 0.01f);
}

void MasksPanel::on_autoButton_toggled(bool checked) { call(autoMaskListeners, checked); }

void MasksPanel::sensitivityChosen()
{
    // Choosing a level turns auto mask on; the explicit call makes listeners hear of the new
    // sensitivity even when the button was already on.
    ui->autoButton->setChecked(true);
    call(autoMaskListeners, true);
}

void MasksPanel::on_actionVeryLowSensitivity_triggered() { sensitivityChosen(); }
void MasksPanel::on_actionLowSensitivity_triggered() { sensitivityChosen(); }
void MasksPanel::on_actionMediumSensitivity_triggered() { sensitivityChosen(); }
void MasksPanel::on_actionHighSensitivity_triggered() { sensitivityChosen(); }
void MasksPanel::on_actionVeryHighSensitivity_triggered() { sensitivityChosen(); }

// --- Overlay ---

void MasksPanel::on_masksVisible_toggled(bool checked)
{
    maskOverlayVisible = checked;
    // Saved on every toggle; overlay listeners re-read the state.
    Settings::setValue(QString::fromLatin1(kMaskVisibleKey), ui->masksVisible->isChecked());
    call(overlayListeners);
}

void MasksPanel::on_actionGreenColor_triggered()
{
    maskOverlayColor = 1;
    {
        // Visibility is forced on with the signal blocked, then the slot runs by hand, so it saves
        // and notifies exactly once whether or not the button was already on.
        const QSignalBlocker blocker(ui->masksVisible);
        ui->masksVisible->setChecked(true);
    }
    on_masksVisible_toggled(true);
    Settings::setValue(QString::fromLatin1(kMaskColorKey), 1);
}

void MasksPanel::on_actionRedColor_triggered()
{
    maskOverlayColor = 2;
    {
        const QSignalBlocker blocker(ui->masksVisible);
        ui->masksVisible->setChecked(true);
    }
    on_masksVisible_toggled(true);
    Settings::setValue(QString::fromLatin1(kMaskColorKey), 2);
}

void MasksPanel::setOverlaySuppressed(bool show)
{
    // show true lifts the suppression; false suppresses the overlay.
    maskOverlaySuppressed = !show;
    call(overlayListeners);
}

// --- Row callbacks ---

void MasksPanel::setMaskName(MaskPanel* r, const QString& text)
{
    // The mask is found from the row's current list position, which stays right after rows above
    // it are added or removed.
    const MaskPresetPtr mask = r ? maskAt(ui->masksList->row(r->item)) : nullptr;
    if (!mask)
        return;
    mask->name = text;
    emit parametersChanged();
}

void MasksPanel::setMaskEnabled(MaskPanel* r, bool checked)
{
    const MaskPresetPtr mask = r ? maskAt(ui->masksList->row(r->item)) : nullptr;
    if (!mask)
        return;
    mask->enabled = checked;
    emit parametersChanged();
}

void MasksPanel::setMaskOpacity(MaskPanel* r, int value, bool final)
{
    const MaskPresetPtr mask = r ? maskAt(ui->masksList->row(r->item)) : nullptr;
    if (!mask)
        return;
    mask->opacity = value;
    emit parametersChanged();
    // Only the final value of a drag is recorded in history, e.g. "Opacity: 40%".
    if (final && historyCallbacks.addAt)
        historyCallbacks.addAt(r->maskNumber, tr("Opacity") + QStringLiteral(": %1%").arg(value), nullptr, true, false);
}

// --- Hover preview, item style, the opacity popup ---

void MasksPanel::hoverRow(MaskPanel* r)
{
    // Repeated enters of the same row change nothing.
    if (r == hoveredRow)
        return;
    hoveredRow = r;
    // The base row previews no preset and reports mask number 0.
    emit maskPresetSelected(maskAt(ui->masksList->row(r->item)));
    call(maskHoverListeners, r->maskNumber);
}

void MasksPanel::applyItemStyle(bool scrollBarVisible)
{
    // With the scroll bar shown the right margin narrows to 1px.
    const QString margins = scrollBarVisible ? QStringLiteral("2px 1px 0px 2px") : QStringLiteral("2px 2px 0px 2px");
    QListWidget* list = ui->masksList;
    list->setStyleSheet(fillStyleSheet(QString::fromLatin1(kItemStyle).arg(margins)));
    // Unpolish and polish make the new style sheet apply at once.
    list->style()->unpolish(list);
    list->style()->polish(list);
}

bool MasksPanel::eventFilter(QObject* watched, QEvent* event)
{
    QListWidget* list = ui->masksList;
    const QEvent::Type type = event->type();
    if (auto* r = qobject_cast<MaskPanel*>(watched)) {
        // Only rows still in the list start a hover.
        if (type == QEvent::Enter && list->row(r->item) >= 0) {
            hoverRow(r);
        } else if (type == QEvent::Leave && r == hoveredRow) {
            // The cursor and row geometry are both in viewport coordinates, the parent of item
            // widgets.
            const QPoint p = list->viewport()->mapFromGlobal(QCursor::pos());
            const QRect left = r->geometry();
            MaskPanel* next = nullptr;
            // Leaving into the margin gap toward a neighbour, or straight onto another row, moves
            // the hover there, so the preview does not flash back to the selected mask between
            // rows.
            if (p.x() >= left.left() && p.x() <= left.right()) {
                const int index = list->row(r->item);
                MaskPanel* above = row(index - 1);
                MaskPanel* below = row(index + 1);
                if (above && p.y() > above->geometry().bottom() && p.y() < left.top())
                    next = above;
                else if (below && p.y() > left.bottom() && p.y() < below->geometry().top())
                    next = below;
                for (int i = 0; !next && i < list->count(); ++i) {
                    MaskPanel* candidate = row(i);
                    if (candidate && candidate != r && candidate->geometry().contains(p))
                        next = candidate;
                }
            }
            if (next) {
                hoverRow(next);
            } else {
                hoveredRow = nullptr;
                emit maskPresetSelected(maskAt(list->currentRow()));
                call(maskHoverListeners, -1);
            }
        }
    } else if (watched == list && type == QEvent::Leave) {
        // Leaving the list restores the selected mask's preview unless the hovered row was the
        // selected one; -1 is sent only if a row was hovered.
        const MaskPanel* selected = row(list->currentRow());
        if (selected != hoveredRow)
            emit maskPresetSelected(maskAt(list->currentRow()));
        if (hoveredRow)
            call(maskHoverListeners, -1);
        hoveredRow = nullptr;
    } else if ((watched == list || watched == list->viewport()) && type == QEvent::Paint) {
        // Checked on every paint, but the style is reapplied only when the scroll bar's visibility
        // changes.
        const bool visible = list->verticalScrollBar()->isVisible();
        if (visible != scrollBarShown) {
            scrollBarShown = visible;
            applyItemStyle(visible);
        }
    } else if (watched == toolsOpacitySlider) {
        if (type == QEvent::Show || type == QEvent::Hide) {
            // The overlay is suppressed while the opacity popup is open and restored when it
            // closes.
            maskOverlaySuppressed = type == QEvent::Show;
            call(overlayListeners);
        } else if (type == QEvent::MouseButtonRelease && ui->opacityButton->menu()) {
            // Releasing the slider closes the popup, so one drag sets the value and dismisses it.
            ui->opacityButton->menu()->hide();
        }
    }
    // No event is consumed; each continues to its target.
    return QWidget::eventFilter(watched, event);
}
