// An entry field that selects its whole text when it gets the focus and moves
// the focus on when Return or Enter is pressed.
#pragma once

#include <QLineEdit>

class LineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // A key pressed since the focus came: the deferred selection then keeps
    // what was typed (a row hands its first key over with the focus).
    bool typedSinceFocusIn = false;
};
