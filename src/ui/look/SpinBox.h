// A spin box that selects its whole text when it gets the focus and moves the
// focus on when Return or Enter is pressed (after committing the value).
#pragma once

#include <QSpinBox>

class SpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit SpinBox(QWidget* parent = nullptr);

    // The whole number selected, as the focus or a row's first key leaves it:
    // the next key typed replaces it.
    bool wholeTextSelected() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A key pressed since the focus came: the deferred selection then keeps
    // what was typed (a row hands its first key over with the focus).
    bool typedSinceFocusIn = false;
};
