// The horizontal slider of every editing row: a groove painted by groove type
// (type 8, the default, shows the value in the accent colour left of the
// handle; 0..7 are the colour scales of temperature, tint, saturation,
// vibrance, hue, red, green and blue), the handle jumping under the pointer on
// a left press, 0 on a left double click, right presses reported by
// mouseRightClick, and a wheel that never pushes past the ends.
#pragma once

#include <QLinearGradient>
#include <QSlider>

class Slider : public QSlider {
    Q_OBJECT

public:
    explicit Slider(QWidget* parent = nullptr);

    // Rebuilds the groove gradients; a type outside 0..8 leaves them empty.
    void setGrooveType(int type);

signals:
    void mouseRightClick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLinearGradient edgeGradient;
    QLinearGradient bodyGradient;
    QLinearGradient filledEdgeGradient;
    QLinearGradient filledBodyGradient;
};
