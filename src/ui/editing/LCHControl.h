// Chart editing one LCH point list: amount (-1 bottom .. +1 top) over hue, or
// over luma in luminance mode, with each point's width of influence set on a
// small scale below the chart.
//
// The list belongs to the preset and is edited in place. PointList is a
// QVector whose buffer history snapshots share, so the chart keeps the selected
// and hovered points as indexes and writes only through detaching access: a
// write through a kept element pointer would change a stored history entry.
// GUI thread only.
#pragma once

#include "image/ColorRGB.h"
#include "presets/Preset.h"
#include "ui/editing/HistoryPanel.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class LCHControl : public QWidget {
    Q_OBJECT

public:
    // Makes a background of the given size in device pixels.
    using BackgroundGenerator = std::function<QImage(const QSize& size)>;

    static constexpr int kStripHeight = 14;
    static constexpr int kButtonMargin = 13;

    explicit LCHControl(QWidget* parent = nullptr, bool roomForButton = false);
    ~LCHControl() override;
    // For forms, whose generated code passes the parent alone.
    void setRoomForButton(bool room);

    // Edit this list (not owned); selects its first point.
    void setPoints(PointList* list);
    PointList* currentPoints() const { return points; }
    // Empties the current list.
    void clearPoints();
    void setBackground(const BackgroundGenerator& generator, const QColor& curveColor, const QColor& highlightColor,
                       bool luminanceMode);
    void setTitle(const QString& text) { title = text; }
    QString titleText() const { return title; }
    void setHistoryCallbacks(const HistoryCallbacks& callbacks) { history = callbacks; }
    bool isLuminanceMode() const { return luminanceMode; }

    // The colour under the mouse in the image view, shown as a dot on every chart.
    static void setPickedColor(bool valid, const ColorRgbFloat& rgb);
    static bool pickedColorValid();
    static float pickedHue();
    static float pickedLuma();
    // HSV hue in degrees, 0 for greys and black.
    static float hueOf(const ColorRgbFloat& rgb);

    // Index of the selected and of the hovered point, -1 for none.
    int selectedIndex() const { return validIndex(selected); }
    int hoveredIndex() const { return validIndex(hovered); }
    bool isRadiusHovered() const { return radiusHovered; }

    // Geometry in logical pixels, as the mouse handling uses it.
    QRect chartRect() const;
    QPoint pointPosition(const PointLCH& point) const;
    QRect radiusStrip() const;
    QRect radiusHandleBox() const; // of the selected point; empty without one
    // The curve samples of the last paint, one per pixel column of the chart.
    const std::vector<float>& paintedSamples() const { return lastSamples; }
    // The samples the chart draws for its list, N = chart width + 1.
    std::vector<float> curveSamples() const;

signals:
    void pointsChanged(PointList* points);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Action { None, Add, Move, Radius };

    int count() const { return points ? points->size() : 0; }
    int validIndex(int index) const { return index >= 0 && index < count() ? index : -1; }
    float defaultRadius() const { return luminanceMode ? 1.f : 0.3f; }
    PointLCH pointFromPosition(const QPoint& position) const;
    float radiusFromPosition(const QPoint& position) const;
    int scaleStart() const;
    QRect hitBox(const PointLCH& point) const;
    int pointAt(const QPoint& position) const; // last point whose hit box holds position
    // Writes through detaching access; never keep the reference.
    PointLCH& writablePoint(int index) { return (*points)[index]; }
    void changed();
    void record(const QString& action, void* key, bool close);
    void regenerateBackground();
    void paintStaticLayer();

    QString title;
    QPixmap background;
    int buttonMargin = 0;
    BackgroundGenerator backgroundGenerator;
    QColor curveColor = QColor(200, 200, 200);
    QColor highlightColor = QColor(255, 255, 255);
    bool luminanceMode = false;
    PointList* points = nullptr;
    int selected = -1;
    int hovered = -1;
    bool radiusHovered = false;
    bool dragArmed = false;
    Action pendingAction = Action::None;
    HistoryCallbacks history;
    std::vector<float> lastSamples;
    QPixmap layer; // what paintStaticLayer drew
    QPixmap discSprite; // a point's disc in discSpriteColor at the device's density
    QColor discSpriteColor;
    bool layerDirty = true;
};
