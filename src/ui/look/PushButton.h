// A push button that tints its icon in the white shades of the theme's texts
// and draws its own focus ring.
#pragma once

#include <QPushButton>

class PushButton : public QPushButton {
    Q_OBJECT
public:
    explicit PushButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
