// Stand-in for the look library's number field until it lands.
#pragma once

#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>

class SpinBox : public QSpinBox {
public:
    explicit SpinBox(QWidget* parent = nullptr)
        : QSpinBox(parent)
    {
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        QSpinBox::keyPressEvent(event);
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            focusNextChild();
    }
};
