// A one-line name prompt with OK and Cancel; OK is enabled only while the
// line holds text.
#pragma once

#include "ui/look/MSDialog.h"

namespace Ui {
class TextDialog;
}
class QLineEdit;

class TextDialog : public MSDialog {
    Q_OBJECT
public:
    // A null text starts with an empty line and OK disabled.
    TextDialog(QWidget* parent, const QString& title, const QString& text);
    ~TextDialog() override;

    // Selects the whole line, gives it the focus and runs the dialog.
    int execute();
    QString text() const;
    QLineEdit* lineEdit() const;

public slots:
    void textChanged(const QString& text);

private:
    std::unique_ptr<Ui::TextDialog> form;
};
