// A combo box whose list items stand one pixel apart and whose open list is
// wide enough for its longest entry.
#pragma once

#include <QComboBox>

class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);

    void showPopup() override;
};
