// One row of the masks list: the base-image row (its title alone) or a mask
// row with the mask's thumbnail, its name (renamed in place), an opacity
// button with a slider popup and an enabled box. Rows know nothing of
// presets: they report the user's actions through four program-wide
// callbacks that the masks panel installs.
//
// BrushMenu is the brush button's 5 x 5 grid: sizes across (largest at the
// left), hardnesses down (hardest at the top).
// GUI thread only.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

namespace Ui {
class MaskPanel;
}
class QListWidgetItem;
class QMenu;
class Slider;

class MaskPanel : public QWidget {
    Q_OBJECT

public:
    static std::function<void(MaskPanel* row, const QString& name)> renameCallback;
    static std::function<void(MaskPanel* row, bool checked)> enabledCallback;
    // final false while the slider moves, true once the change is done.
    static std::function<void(MaskPanel* row, int value, bool final)> opacityCallback;
    // false while the overlay should be hidden (pointer on the enabled box, popup open).
    static std::function<void(bool show)> overlayCallback;

    // maskNumber 0 makes the base row. The thumbnail is kept as 32-bit ARGB
    // filled with transparent grey, ready for HDRImage::writeMaskToAlpha.
    MaskPanel(const QString& name, QListWidgetItem* item, int maskNumber, const QImage& thumbnail,
              bool thumbnailReady);
    ~MaskPanel() override;

    void setOpacity(int value);
    void setEnabledChecked(bool checked);
    void setThumbnail(const QImage& image);
    void flagThumbnailReady();
    void startRename();
    // Where the thumbnail is drawn, in the row's coordinates.
    QRect thumbnailRect() const;

    Ui::MaskPanel* form() const { return ui.get(); }
    QMenu* opacityMenu() const { return menu; }

    QImage thumbnail;
    int maskNumber = 0;
    QListWidgetItem* item = nullptr;
    Slider* opacitySlider = nullptr;
    bool hasContent = false;
    bool thumbnailReady = false;

public slots:
    void on_maskEnabled_toggled(bool checked);
    void opacityValueChanged(int value);
    void on_lineEdit_editingFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void reportFinalOpacity();

    std::unique_ptr<Ui::MaskPanel> ui;
    QMenu* menu = nullptr;
    bool renaming = false;
    // A value the callback saw with final false and not yet with final true.
    bool opacityPending = false;
};

class BrushMenu : public QWidget {
    Q_OBJECT

public:
    explicit BrushMenu(QWidget* parent = nullptr);

    // The 28 x 28 square of the cell in column c, row r (0..4).
    QRect cellRect(int column, int row) const;

    void smallerSize();
    void largerSize();
    void smallerHardness();
    void largerHardness();

    int hardnessStep = 3; // 1..5; hardness (step - 1) / 4
    int sizeStep = 4;     // 1..5
    int hoverHardness = 0;
    int hoverSize = 0;

signals:
    void parametersChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
