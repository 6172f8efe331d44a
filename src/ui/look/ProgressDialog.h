// Shows the progress of a long job: a modeless dialog with a text, a bar and
// a cancel button that polls a float from 0 to 1 every 10 ms while the job's
// threads add to it, mirrored on the main window's taskbar entry.
#pragma once

#include "ui/look/MSDialog.h"
#include "ui/look/TaskbarProgress.h"

#include <memory>

namespace Ui {
class ProgressDialog;
}
class QLabel;
class QProgressBar;

class ProgressDialog : public MSDialog {
    Q_OBJECT
public:
    ProgressDialog(QWidget* parent, const QString& title);
    ~ProgressDialog() override;

    // The value the job adds to with addProgress (image/Progress.h).
    float* progress() { return &progressValue; }
    // A new stage: its text, the bar and the value back to 0.
    void setText(const QString& text);
    // Shows the dialog with its taskbar progress; nothing while it is shown.
    void showProgress();

    QLabel* label() const;
    QProgressBar* progressBar() const;
    // The taskbar entry while the dialog is shown, else null.
    TaskbarButton* taskbarButton() const { return taskbar.get(); }

protected:
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::unique_ptr<Ui::ProgressDialog> form;
    // Written by worker threads through atomic operations only.
    float progressValue = 0;
    int timerId = 0;
    std::unique_ptr<TaskbarButton> taskbar;
};

// 1000 steps of the bar for a progress value, overshoot shown as full.
int progressSteps(float progress);
