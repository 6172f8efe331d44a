// The GUI program's command-line mode: the console program's job, or the
// help text, in a small framed window. The job's stage lines appear in a
// read-only text field and its progress on the taskbar button. The window
// closes itself after success and five seconds after a failure; the exit
// code it keeps says which (0 after success and help, 1 otherwise).
#pragma once

#include "app/CommandLine.h"
#include "console/ConsoleJob.h"
#include "ui/look/MSWindow.h"

#include <QMainWindow>

#include <memory>

namespace Ui {
class ConsoleWindow;
}
class TaskbarButton;

class ConsoleWindow : public QMainWindow, public StyledWindow, private ConsoleJob::FrontEnd {
    Q_OBJECT
public:
    ConsoleWindow();
    ~ConsoleWindow() override;

    using StyledWindow::close;
    using StyledWindow::window;

    // Copies the record and posts the launch; it runs once the loop runs.
    void start(const CommandLine& commandLine);
    // Cancels the job and waits for it.
    void stop();
    // What the process should end with once the window is closed.
    int exitCode() const { return status; }
    // The field's text as shown.
    QString text() const;

    // The help lines, one paragraph each.
    static QStringList helpLines();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void launch();
    void append(const QString& paragraph);

    void write(const QByteArray& text) override;
    void failed() override;
    void finished(int code) override;
    void progress(float value) override;

    std::unique_ptr<Ui::ConsoleWindow> form;
    CommandLine commandLine;
    ConsoleJob job;
    // All the job has written; the field shows it without a final line break.
    QString output;
    std::unique_ptr<TaskbarButton> taskbarButton;
    int status = 1;
};
