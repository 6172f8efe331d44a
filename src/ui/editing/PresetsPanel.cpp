/*
 * Draws the preset list by hand in a draw area. Each preset of the store is cloned into a map from
 * preset to an optional thumbnail, and the home and user buttons show predefined and user presets.
 * A row is a label or, with the image button on, a thumbnail: a scaled preview tone-mapped with
 * that preset's parameters on the thread pool. Mouse motion sets the focused (hovered) preset and
 * a left press the selected one, each announced by a signal. The tool buttons create, save,
 * restore and delete presets in the store, and the three toggle states persist in settings.
 */
#include "ui/editing/PresetsPanel.h"

#include "ui_PresetsPanel.h"

#include "hdrimage/HDRImage.h"
#include "hdrimage/ToneMapKernel.h"
#include "image/ThreadPool.h"
#include "imagefiles/IccProfile.h"
#include "presets/CurrentPreset.h"
#include "presets/PresetFile.h"
#include "presets/ToneMapParams.h"
#include "ui/look/MessageBox.h"
#include "ui/look/Settings.h"
#include "ui/look/StylePalette.h"
#include "ui/look/TextDialog.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

// The resource is initialised from a function at global scope, because Q_INIT_RESOURCE cannot be
// used inside a namespace.
static void initPanelResources()
{
    Q_INIT_RESOURCE(panels);
}

namespace {

// Settings keys for the three toggle buttons: read in the constructor, written in the destructor.
const char* const kImageKey = "PresetsPanel/imageButton";
const char* const kHomeKey = "PresetsPanel/homeButton";
const char* const kUserKey = "PresetsPanel/userButton";

// Thumbnails are at most this high, in device-independent pixels.
constexpr int kThumbnailHeight = 149;
// The row height in list mode, and the label strip under a thumbnail.
constexpr int kLabelHeight = 18;

// A preset with only its name set, used as a lookup key; entries are thus found by name, not by
// object.
PresetPtr nameKey(const QString& name)
{
    auto key = std::make_shared<Preset>();
    key->name = name;
    return key;
}

} // namespace

PresetsPanel::PresetsPanel(QWidget* parent)
    : QWidget(parent)
    , form(std::make_unique<Ui::PresetsPanel>())
{
    // Resources are initialised before setupUi and the icon loads that use them.
    initPanelResources();
    form->setupUi(this);
    form->newButton->setToolTip(tr("New preset") + QStringLiteral(" [Ctrl+P]"));

    const QColor white(255, 255, 255);
    const struct {
        QToolButton* button;
        const char* image;
    } buttons[] = {
        {form->newButton, ":/MainWindow/Resources/Add_16.png"},
        {form->saveButton, ":/MainWindow/Resources/Save_16.png"},
        {form->restoreButton, ":/MainWindow/Resources/Refresh_16.png"},
        {form->homeButton, ":/MainWindow/Resources/Home_16.png"},
        {form->userButton, ":/MainWindow/Resources/User_16.png"},
        {form->imageButton, ":/MainWindow/Resources/Image_16.png"},
    };
    for (const auto& b : buttons)
        b.button->setIcon(createColoredIcon(QLatin1String(b.image), white, 170, 210, 50));
    // The delete icon is tinted red, unlike the white icons above.
    form->deleteButton->setIcon(createColoredIcon(QStringLiteral(":/MainWindow/Resources/Delete_16.png"),
                                                  toDisplayColor(255, 64, 64), 210, 255, 100));
    // The badges mark user presets, and predefined presets that were modified (see paintEvent).
    userBadge = createColoredIcon(QStringLiteral(":/MainWindow/Resources/User_10.png"), white, 170, 210, 50);
    modifiedBadge = createColoredIcon(QStringLiteral(":/MainWindow/Resources/Save_10.png"), white, 170, 210, 50);

    // The draw area's Leave event clears the hover in eventFilter.
    form->drawArea->installEventFilter(this);
    // updateScrollBar shows the bar only when the rows overflow.
    form->scrollBar->hide();

    // Defaults: both kinds shown, thumbnails off.
    form->homeButton->setChecked(Settings::value(QLatin1String(kHomeKey), true).toBool());
    form->userButton->setChecked(Settings::value(QLatin1String(kUserKey), true).toBool());
    form->imageButton->setChecked(Settings::value(QLatin1String(kImageKey), false).toBool());
    rebuild();
}

PresetsPanel::~PresetsPanel()
{
    // The toggle states are saved on destruction, for the next panel.
    Settings::setValue(QLatin1String(kImageKey), form->imageButton->isChecked());
    Settings::setValue(QLatin1String(kHomeKey), form->homeButton->isChecked());
    Settings::setValue(QLatin1String(kUserKey), form->userButton->isChecked());
}

void PresetsPanel::rebuild()
{
    entries.clear();
    // Entries hold clones, so edits made here reach the store's objects only through copyToStore
    // or the store functions.
    for (const PresetPtr& preset : allPresets())
        entries.emplace(preset->clone(), nullptr);
    // The old objects are gone: a selection or hover of them would never match again.
    auto rebind = [this](PresetPtr& p) {
        if (p) {
            auto found = findEntry(p->name);
            p = found == entries.end() ? nullptr : found->first;
        }
    };
    rebind(selected);
    rebind(focused);
    rebind(hiddenPredefinedSelection);
    rebind(hiddenUserSelection);
    updateButtons();
    renderAllThumbnails();
    update();
}

bool PresetsPanel::isVisibleEntry(const PresetPtr& preset) const
{
    // Predefined presets follow the home button and user presets the user button.
    return preset->predefined ? form->homeButton->isChecked() : form->userButton->isChecked();
}

std::vector<PresetPtr> PresetsPanel::visibleEntries() const
{
    std::vector<PresetPtr> list;
    for (const auto& e : entries)
        if (isVisibleEntry(e.first))
            list.push_back(e.first);
    return list;
}

PresetsPanel::Entries::iterator PresetsPanel::findEntry(const QString& name)
{
    return entries.find(nameKey(name));
}

PresetsPanel::Entries::const_iterator PresetsPanel::findEntry(const QString& name) const
{
    return entries.find(nameKey(name));
}

PresetPtr PresetsPanel::entry(const QString& name) const
{
    auto found = findEntry(name);
    return found == entries.end() ? nullptr : found->first;
}

// Only the exact object counts: another object with the same name gives null.
std::shared_ptr<QImage> PresetsPanel::thumbnail(const PresetPtr& preset) const
{
    auto found = entries.find(preset);
    return found == entries.end() || found->first != preset ? nullptr : found->second;
}

// ---- geometry ----

bool PresetsPanel::scrollBarShown() const
{
    return !form->scrollBar->isHidden();
}

QRect PresetsPanel::listArea() const
{
    // With the scroll bar shown, the right inset is 1 instead of 2.
    const int v = scrollBarShown() ? 1 : 0;
    return form->drawArea->geometry().adjusted(2, 0, -(2 - v), 0);
}

int PresetsPanel::entryHeight() const
{
    // In list mode a row is one label. With thumbnails on but no preview it is 138. Otherwise it
    // is the preview height in device-independent pixels plus 24; for example, 298 pixels at ratio
    // 2 give 149 + 24 = 173.
    if (!form->imageButton->isChecked())
        return kLabelHeight;
    if (!preview)
        return 138;
    return int(preview->height() / devicePixelRatioF()) + 24;
}

QRect PresetsPanel::entryRect(int n) const
{
    const QRect a = listArea();
    const int h = entryHeight();
    // Rows are h + 2 apart and shifted by the scroll value; for example, n = 2, h = 18 and scroll
    // 0 give top a.top() + 42.
    return QRect(a.left(), a.top() + n * (h + 2) - form->scrollBar->value() + 2, a.width(), h);
}

PresetPtr PresetsPanel::entryAt(const QPoint& pos) const
{
    const std::vector<PresetPtr> list = visibleEntries();
    for (int n = 0; n < int(list.size()); ++n)
        if (entryRect(n).adjusted(0, 0, 0, 2).contains(pos))
            return list[n];
    return nullptr;
}

// ---- thumbnails ----

void PresetsPanel::setPreviewImage(const std::shared_ptr<HDRImage>& image)
{
    // All thumbnails are dropped first, so a failed scale leaves none stale.
    preview.reset();
    for (auto& e : entries)
        e.second.reset();
    if (image && image->width() > 0 && image->height() > 0) {
        const double d = devicePixelRatioF();
        const int e = scrollBarShown() ? 0 : 15;
        // The scale fits both width and height. For example, ratio 1, width 200 with the bar
        // hidden, and a 1000×600 image: min(172/1000, 149/600) = 0.172.
        const double s = std::min(d * (form->drawArea->width() - 13 - e) / image->width(),
                                  d * kThumbnailHeight / image->height());
        // A panel narrower than its margins gets no thumbnails rather than an empty copy.
        if (s > 0 && int(image->width() * s) > 0 && int(image->height() * s) > 0)
            preview = HDRImage::createScaled(*image, float(s), false);
    }
    // The thumbnails are rendered at the new size; the scroll range follows the new row height.
    renderAllThumbnails();
    updateScrollBar();
    update();
}

void PresetsPanel::clearPreviewImage()
{
    preview.reset();
    for (auto& e : entries)
        e.second.reset();
    updateScrollBar();
    update();
}

namespace {

// One preset's thumbnail: the preview's tiles [firstTile, lastTile) under the
// preset's parameter block, through the display table, into the image's rows.
// The kernels only read the setup and the tiles, so any number of these run
// at once, each on tiles or images of its own.
void renderThumbnailTiles(const HDRImage& preview, const tonemap::ToneMapSetup& setup, int firstTile, int lastTile,
                          uchar* bits, qsizetype bytesPerLine, const unsigned int* lut)
{
    // Holds one tile's RGB bytes.
    unsigned char rgb[kTileElements * 3];
    const int tilesAcross = preview.Buffer2D<PointHDR>::tilesX;
    const TileBuffer<PointHDR>* tiles = preview.Buffer2D<PointHDR>::tiles.get();
    for (int t = firstTile; t < lastTile; ++t) {
        tonemap::toneMapTileRgb8(setup, tiles[t].pixels, rgb);
        // For example, with 4 tiles across, t = 6 starts at column 2 and row 1 of tiles.
        const int x0 = (t % tilesAcross) * kTileSize, y0 = (t / tilesAcross) * kTileSize;
        // Edge tiles are clipped to the image size.
        const int w = std::min(kTileSize, preview.width() - x0), h = std::min(kTileSize, preview.height() - y0);
        for (int j = 0; j < h; ++j) {
            const unsigned char* in = rgb + 3 * j * kTileSize;
            // Each Format_RGB32 row is written as 32-bit pixels starting at x0.
            auto* out = reinterpret_cast<unsigned int*>(bits + (y0 + j) * bytesPerLine) + x0;
            for (int i = 0; i < w; ++i, in += 3)
                out[i] = lut[(unsigned(in[0]) << 16) | (unsigned(in[1]) << 8) | in[2]];
        }
    }
}

// The picture state the thumbnails render with: the preview's, without the
// neutral rendering a new parameter block switches off.
tonemap::ToneMapState thumbnailState(const HDRImage& preview)
{
    tonemap::ToneMapState state = preview.toneMapState();
    state.neutralPresetOn = false;
    return state;
}

std::shared_ptr<QImage> newThumbnail(const HDRImage& preview)
{
    auto image = std::make_shared<QImage>(preview.width(), preview.height(), QImage::Format_RGB32);
    // Null when the image cannot be allocated, for example at zero size.
    return image->isNull() ? nullptr : image;
}

} // namespace

void PresetsPanel::renderThumbnail(Entries::iterator entry)
{
    // The old thumbnail is dropped first; it stays null with no preview or a failed allocation.
    entry->second.reset();
    if (!preview)
        return;
    std::shared_ptr<QImage> image = newThumbnail(*preview);
    if (!image)
        return;
    const ToneMapParams params = buildToneMapParams(*entry->first);
    const tonemap::ToneMapSetup setup(params, thumbnailState(*preview));
    const int tileCount = preview->Buffer2D<PointHDR>::tilesX * preview->Buffer2D<PointHDR>::tilesY;
    uchar* bits = image->bits();
    const qsizetype stride = image->bytesPerLine();
    const unsigned int* lut = displayLut();
    // Each task renders one tile of this preset into its own pixels of the shared image.
    parallelFor(0, tileCount, 1, [&](int t) { renderThumbnailTiles(*preview, setup, t, t + 1, bits, stride, lut); },
                hardwareConcurrency());
    entry->second = image;
}

void PresetsPanel::renderAllThumbnails()
{
    if (!preview)
        return;
    // One task per preset: each builds its block and renders all its tiles,
    // so a hundred presets keep every worker busy without a join per preset.
    std::vector<Entries::iterator> list;
    // Images are allocated on this thread before the workers start; failed allocations are left
    // out of the list.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        it->second = newThumbnail(*preview);
        if (it->second)
            list.push_back(it);
    }
    const tonemap::ToneMapState state = thumbnailState(*preview);
    const int tileCount = preview->Buffer2D<PointHDR>::tilesX * preview->Buffer2D<PointHDR>::tilesY;
    const unsigned int* lut = displayLut();
    parallelFor(0, int(list.size()), 1, [&](int k) {
        QImage& image = *list[k]->second;
        // Each task builds its own parameters and setup, so tasks share only the preview, the
        // state and the table.
        const auto params = std::make_unique<ToneMapParams>(buildToneMapParams(*list[k]->first));
        const tonemap::ToneMapSetup setup(*params, state);
        renderThumbnailTiles(*preview, setup, 0, tileCount, image.bits(), image.bytesPerLine(), lut);
    }, hardwareConcurrency());
}

// ---- scrolling ----

void PresetsPanel::updateScrollBar()
{
    QScrollBar* bar = form->scrollBar;
    const int count = int(visibleEntries().size());
    // With no visible rows, the bar hides and resets to 0.
    if (count == 0) {
        bar->hide();
        bar->setValue(0);
        return;
    }
    const QRect a = listArea();
    const int h = entryHeight();
    // b is the last row's bottom pixel. For example, top 0, 10 rows and h 18 give 199. If
    // available is 150, the bar shows with maximum 202 − 150 = 52.
    const int b = a.top() + (count - 1) * (h + 2) + 2 + h - 1;
    const int available = a.bottom() + 1;
    if (available >= b + 3) {
        bar->hide();
        bar->setValue(0);
        return;
    }
    // The relative position is kept across range changes; for example, value 26 of 52 becomes 50
    // of 100.
    const double r = bar->maximum() == 0 ? 0.0 : double(bar->value()) / bar->maximum();
    // A single step is about a fiftieth of the content height.
    bar->setSingleStep((b + 3) / 50);
    bar->setPageStep(available);
    bar->setMaximum(b + 3 - available);
    bar->setValue(int(std::lround(bar->maximum() * r)));
    bar->show();
}

void PresetsPanel::on_scrollBar_valueChanged(int)
{
    update();
}

void PresetsPanel::wheelEvent(QWheelEvent* event)
{
    QWidget::wheelEvent(event);
    QScrollBar* bar = form->scrollBar;
    if (!scrollBarShown())
        return;
    const int delta = event->angleDelta().y();
    // At either end of the range, nothing is forwarded.
    if ((delta < 0 && bar->value() == bar->maximum()) || (delta > 0 && bar->value() == 0))
        return;
    // A copy goes to the scroll bar, so the wheel scrolls the list over any part of the panel.
    QWheelEvent copy(event->position(), event->globalPosition(), event->pixelDelta(), event->angleDelta(), event->buttons(),
                     event->modifiers(), event->phase(), event->inverted(), event->source());
    QCoreApplication::sendEvent(bar, &copy);
}

void PresetsPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateScrollBar();
}

// ---- painting ----

void PresetsPanel::paintEvent(QPaintEvent* event)
{
    const StylePalette& palette = StylePalette::instance();
    QPainter painter(this);
    const QRect d = form->drawArea->geometry();
    painter.fillRect(d, palette.darkWindowBorder());

    const QRect a = listArea();
    const bool thumbnails = form->imageButton->isChecked();
    const double dpr = devicePixelRatioF();
    const std::vector<PresetPtr> list = visibleEntries();
    for (int n = 0; n < int(list.size()); ++n) {
        const QRect r = entryRect(n);
        // Rows wholly outside the list area are skipped.
        if (r.bottom() < a.top() || a.bottom() < r.top())
            continue;
        const PresetPtr& preset = list[n];
        painter.save();
        // Clipping to the list area keeps partly scrolled rows inside it.
        painter.setClipRect(a);

        // Hover wins over selection except while a left press is held.
        if (preset == focused && !pressed)
            painter.fillRect(r, palette.hoverWindow());
        else if (preset == selected)
            painter.fillRect(r, palette.selectedWindow());
        else
            painter.fillRect(r, palette.window());
        // A selected row that differs from the current preset is dimmed with half-transparent
        // window colour, unless it is hovered.
        if (preset == selected && preset != focused && selectionModified) {
            QColor dim = palette.window();
            dim.setAlpha(128);
            painter.fillRect(r, dim);
        }
        painter.setPen(focused ? palette.selectedText() : palette.text());

        const QRect label(r.left(), r.bottom() - kLabelHeight + 1, r.width(), kLabelHeight);
        const QIcon* badge = !preset->predefined ? &userBadge : preset->modified ? &modifiedBadge : nullptr;
        const QString name = preset->displayName();
        if (thumbnails) {
            painter.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter, name);
            if (badge) {
                const int textWidth = painter.fontMetrics().horizontalAdvance(name);
                // The badge sits 12 pixels left of the centred text.
                const int textLeft = label.left() + (label.width() - textWidth) / 2;
                painter.drawPixmap(textLeft - 12, label.top() + 5, badge->pixmap(10, 10));
            }
            // The thumbnail frame is inset 5 pixels, leaving 19 at the bottom for the label.
            const QRect t(QPoint(r.left() + 5, r.top() + 5), QPoint(r.right() - 5, r.bottom() - 19));
            painter.fillRect(t, palette.windowBorder());
            painter.setPen(palette.darkWindowBorder());
            painter.drawLine(t.left() - 1, t.top() - 1, t.right(), t.top() - 1);
            painter.drawLine(t.left() - 1, t.top() - 1, t.left() - 1, t.bottom());
            // The image is clipped to the frame within the list area.
            painter.setClipRect(t.intersected(a));
            const auto found = entries.find(preset);
            if (found != entries.end() && found->second) {
                const QImage& image = *found->second;
                // The image is drawn at its size in device-independent pixels, centred in the
                // frame.
                const QSize size(int(std::lround(image.width() / dpr)), int(std::lround(image.height() / dpr)));
                const QPoint centre((t.left() + t.right()) / 2, (t.top() + t.bottom()) / 2);
                const QRect target(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(),
                                   size.height());
                painter.drawImage(target, image);
            }
        } else {
            if (badge)
                painter.drawPixmap(label.left() + 3, label.top() + 5, badge->pixmap(10, 10));
            // Text starts 18 pixels in, past the badge.
            painter.drawText(label.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, name);
        }
        painter.restore();
    }
    painter.end();
    QWidget::paintEvent(event);
}

// ---- hover and selection ----

void PresetsPanel::setFocused(const PresetPtr& preset)
{
    focused = preset;
    // The repaint comes before the signal, so the hover shows before listeners react.
    repaint();
    emit presetFocused(preset);
}

void PresetsPanel::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    const PresetPtr under = entryAt(event->pos());
    // The signal fires only when the hovered preset changes.
    if (under != focused)
        setFocused(under);
}

void PresetsPanel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setFocused(nullptr);
}

bool PresetsPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the draw area clears the hover even when the pointer stays on the panel.
    if (watched == form->drawArea && event->type() == QEvent::Leave)
        setFocused(nullptr);
    return QWidget::eventFilter(watched, event);
}

void PresetsPanel::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const PresetPtr under = entryAt(event->pos());
    if (!under)
        return;
    // pressed holds back the hover colour until release, so the selection colour shows.
    pressed = true;
    choose(under);
}

void PresetsPanel::choose(const PresetPtr& entry)
{
    selected = entry;
    // An explicit choice forgets selections hidden by the filters.
    hiddenPredefinedSelection.reset();
    hiddenUserSelection.reset();
    repaint();
    emit presetSelected(entry);
}

bool PresetsPanel::chooseFocused()
{
    if (!focused)
        return false;
    choose(focused);
    return true;
}

void PresetsPanel::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && pressed) {
        pressed = false;
        repaint();
    }
}

void PresetsPanel::setCurrentPreset(const PresetPtr& preset)
{
    PresetPtr match;
    if (preset) {
        auto found = findEntry(preset->name);
        // Only a visible entry of the same name is selected; otherwise the selection clears.
        if (found != entries.end() && isVisibleEntry(found->first))
            match = found->first;
    }
    if (match != selected) {
        selected = match;
        repaint();
    }
    updateButtons();
}

void PresetsPanel::updateButtons()
{
    // Modified means the selected entry differs from the current preset, with masks ignored.
    const bool modified = selected && currentPreset && !selected->equalsWithoutMasks(*currentPreset);
    if (modified != selectionModified) {
        selectionModified = modified;
        repaint();
    }
    // Save needs changes; delete only user presets; restore only modified predefined presets.
    form->saveButton->setEnabled(selectionModified);
    form->deleteButton->setEnabled(selected && !selected->predefined);
    form->restoreButton->setEnabled(selected && selected->predefined && selected->modified);
}

// ---- filters ----

void PresetsPanel::filterToggled(bool checked, bool predefinedKind)
{
    QToolButton* button = predefinedKind ? form->homeButton : form->userButton;
    QToolButton* other = predefinedKind ? form->userButton : form->homeButton;
    PresetPtr& hidden = predefinedKind ? hiddenPredefinedSelection : hiddenUserSelection;
    // Unchecking the last shown kind checks it again, which runs this function once more with
    // checked true.
    if (!checked && !other->isChecked()) {
        // One kind always stays shown.
        button->setChecked(true);
        return;
    }
    // Hiding the selection's kind parks the selection in hidden and clears it.
    if (!checked && selected && selected->predefined == predefinedKind) {
        hidden = selected;
        selected.reset();
        repaint();
        updateButtons();
        updateScrollBar();
        repaint();
        return;
    }
    // Showing that kind again restores the parked selection.
    if (checked && hidden) {
        if (selected != hidden) {
            selected = hidden;
            repaint();
        }
        updateButtons();
        hidden.reset();
    }
    updateScrollBar();
    repaint();
}

void PresetsPanel::on_homeButton_toggled(bool checked)
{
    filterToggled(checked, true);
}

void PresetsPanel::on_userButton_toggled(bool checked)
{
    filterToggled(checked, false);
}

void PresetsPanel::on_imageButton_toggled(bool)
{
    updateScrollBar();
    repaint();
}

// ---- tool bar ----

QWidget* PresetsPanel::messageParent() const
{
    // Message boxes are parented to the panel's grandparent, or have none.
    return parentWidget() ? parentWidget()->parentWidget() : nullptr;
}

void PresetsPanel::copyToStore(const PresetPtr& preset)
{
    // The store's object of the same name gets this preset's contents without masks; nothing
    // changes when there is none or it is this object.
    const PresetPtr stored = findPresetByName(preset->name);
    if (stored && stored != preset) {
        *stored = *preset;
        stored->masks.clear();
    }
}

void PresetsPanel::on_newButton_clicked()
{
    TextDialog dialog(messageParent(), tr("Create preset"), QString());
    if (dialog.execute() != MSDialog::OK)
        return;
    QString name;
    // The dialog is shown again after each refused name, until one passes or the user cancels.
    for (;;) {
        name = dialog.text();
        // Names are checked before anything is registered or written.
        QString refusal = presetNameError(name);
        // A name is taken if the panel or the store already has it.
        if (refusal.isEmpty() && (findEntry(name) != entries.end() || findPresetByName(name)))
            refusal = tr("This name already exists.");
        if (refusal.isEmpty())
            break;
        MessageBox::error(messageParent(), tr("Create preset"), refusal, MSDialog::CloseSet);
        if (dialog.execute() != MSDialog::OK)
            return;
    }

    // The new preset copies the current preset, or a default one, and its flags are cleared.
    PresetPtr preset = currentPreset ? currentPreset->clone() : std::make_shared<Preset>();
    preset->predefined = false;
    preset->modified = false;
    preset->isCurrent = false;
    preset->name = name;
    // The previous selection is kept so a failed registration can restore it.
    const PresetPtr previous = selected;
    selected = preset;

    if (!registerPredefinedPreset(preset)) {
        selected = previous;
        MessageBox::error(messageParent(), tr("Create preset"), tr("Error occurred while saving the preset."),
                          MSDialog::CloseSet);
        return;
    }
    // Inserted straight into entries without a rebuild, so the panel holds the registered object.
    auto inserted = entries.emplace(preset, nullptr).first;
    renderThumbnail(inserted);
    updateScrollBar();
    repaint();
    emit presetModified(preset);
    updateButtons();
}

void PresetsPanel::on_saveButton_clicked()
{
    if (!selected || !currentPreset)
        return;
    const PresetPtr preset = selected;
    // The copy keeps name, predefined and modified from before, taking only settings from the
    // current preset.
    const Preset before = *preset;
    *preset = *currentPreset;
    preset->masks.clear();
    preset->name = before.name;
    preset->predefined = before.predefined;
    preset->modified = before.modified;
    auto found = entries.find(preset);
    if (found != entries.end())
        renderThumbnail(found);
    repaint();
    // A saved predefined preset is marked modified, which enables restore.
    if (preset->predefined)
        preset->modified = true;
    const bool saved = preset->save();
    // The store is updated even if writing the file failed.
    copyToStore(preset);
    if (!saved)
        MessageBox::error(messageParent(), tr("Save preset"), tr("Error occurred while saving the preset."),
                          MSDialog::CloseSet);
    emit presetModified(preset);
    updateButtons();
}

void PresetsPanel::on_restoreButton_clicked()
{
    if (!selected)
        return;
    const PresetPtr preset = selected;
    const auto original = originalPresets().find(preset);
    // Without an original, nothing happens.
    if (original == originalPresets().end())
        return;
    *preset = **original;
    preset->masks.clear();
    preset->predefined = true;
    // The preset is predefined and unmodified again, so restore disables.
    preset->modified = false;
    auto found = entries.find(preset);
    if (found != entries.end())
        renderThumbnail(found);
    repaint();
    const bool saved = preset->save();
    copyToStore(preset);
    if (!saved)
        MessageBox::error(messageParent(), tr("Restore preset"), tr("Error occurred while saving the preset."),
                          MSDialog::CloseSet);
    emit presetModified(preset);
    updateButtons();
}

void PresetsPanel::on_deleteButton_clicked()
{
    if (!selected)
        return;
    const PresetPtr preset = selected;
    auto found = entries.find(preset);
    // Removed from the panel first, then from the store.
    if (found != entries.end())
        entries.erase(found);
    if (focused == preset)
        focused.reset();
    updateScrollBar();
    repaint();
    // The store finds its own object of that name.
    if (!removePreset(preset))
        MessageBox::error(messageParent(), tr("Remove preset"), tr("Error occurred while removing the preset."),
                          MSDialog::CloseSet);
    // The selection clears afterwards, which disables save, delete and restore.
    selected.reset();
    updateButtons();
}
