// Shown while the main window runs a short background task: a window-modal
// dialog with a title and an endless bar, mirrored on the taskbar. Quick
// tasks need not flash it: a delayed show stays transparent for 300 ms
// (under Wayland, where a program sets no opacity, it shows at once).
#pragma once

#include "ui/look/MSDialog.h"
#include "ui/look/TaskbarProgress.h"

#include <memory>

namespace Ui {
class BusyDialog;
}
class QProgressBar;

class BusyDialog : public MSDialog {
    Q_OBJECT
public:
    explicit BusyDialog(QWidget* parent);
    ~BusyDialog() override;

    // Returns at once; the owner hides the dialog when the task is done.
    void showBusy(const QString& title, bool delayed);

    // Each show has a native window of its own (see the .cpp for why).
    void setVisible(bool visible) override;

    QProgressBar* progressBar() const;
    TaskbarButton* taskbarButton() const { return taskbar.get(); }

protected:
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::unique_ptr<Ui::BusyDialog> form;
    int timerId = 0;
    std::unique_ptr<TaskbarButton> taskbar;
};
