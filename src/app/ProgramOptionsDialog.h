// Language, theme colour and temporary folder. Choices are stored when the
// dialog closes, only what changed, and take effect at the next start; the
// dialog says so once per run, the language notice in the new language,
// over the main window's frame.
#pragma once

#include "ui/look/MSDialog.h"

#include <functional>
#include <memory>

namespace Ui {
class ProgramOptionsDialog;
}

class ProgramOptionsDialog : public MSDialog {
    Q_OBJECT
public:
    explicit ProgramOptionsDialog(QWidget* parent);
    ~ProgramOptionsDialog() override;

    // Runs the dialog and stores the changes; always MSDialog::Cancel.
    int execute();

    // Asks for a folder (parent, title, start folder); empty when cancelled.
    // The program's folder chooser unless replaced (tests do).
    std::function<QString(QWidget*, const QString&, const QString&)> chooseFolder;

public slots:
    void tempDirectoryButtonClicked();

private:
    // Says why a folder cannot hold the temporary files.
    void refuseFolder(QWidget* parent, const QString& folder);

    std::unique_ptr<Ui::ProgramOptionsDialog> form;
    QString language;        // as last stored
    int themeColor = 0;      // "Style/palette" as last stored
    bool systemTempFolder = true;
    QString tempFolder;
};
