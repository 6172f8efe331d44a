// A spin box that selects its whole text when it gets the focus and moves the
// focus on when Return or Enter is pressed (after committing the value).
#pragma once

#include <QSpinBox>

class SpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinBox(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
