// Error, information and question boxes: an icon, a plain text and one of the
// dialog button sets; each helper runs the box modally and returns the
// MSDialog::Result of the button that closed it.
#pragma once

#include "ui/look/MSDialog.h"

namespace Ui {
class MessageBox;
}
class QLabel;

class MessageBox : public MSDialog {
    Q_OBJECT
public:
    static int error(QWidget* parent, const QString& title, const QString& text, int buttonSet);
    static int information(QWidget* parent, const QString& title, const QString& text, int buttonSet);
    static int question(QWidget* parent, const QString& title, const QString& text, int buttonSet);

    // The box the helpers run, for callers and tests that need it unrun.
    MessageBox(QWidget* parent, const QString& title, const QString& text, const QString& icon, int buttonSet);
    ~MessageBox() override;

    QLabel* messageLabel() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitText(const QString& text);

    std::unique_ptr<Ui::MessageBox> form;
};
