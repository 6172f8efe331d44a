// The program's icon, name, edition and version over the list of libraries
// it is built with and their licences.
#pragma once

#include "ui/look/MSDialog.h"

#include <memory>

namespace Ui {
class AboutDialog;
}

class AboutDialog : public MSDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

protected:
    // A press in the credits takes the keyboard focus away from them.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::AboutDialog> form;
};
