// Closing the main window: the question before work is lost, then the two
// dock layouts and the geometry stored for the next start.
#include "app/MainWindow.h"
#include "app/MainWindowForm.h"
#include "ui/editing/ImageArea.h"
#include "ui/look/DockWidget.h"
#include "ui/look/MSWindow.h"
#include "ui/look/MessageBox.h"
#include "ui/look/Settings.h"

#include <QCloseEvent>

void MainWindow::closeEvent(QCloseEvent* event)
{
    ui->imageArea->setFocus();
    if (!askToSave(tr("Closing application"))) {
        event->ignore();
        return;
    }
    if (!resetLayoutOnExit) {
        Settings::setValue(QStringLiteral("MainWindow/geometry"), saveGeometry());
        const bool maximized = StyledWindow::window() && StyledWindow::window()->isMaximized();
        if (maximized) {
            Settings::setValue(QStringLiteral("MainWindow/state"), saveState());
            Settings::setValue(QStringLiteral("MainWindow/normalState"), normalLayoutState);
        } else {
            if (!maximizedLayoutState.isEmpty())
                Settings::setValue(QStringLiteral("MainWindow/state"), maximizedLayoutState);
            Settings::setValue(QStringLiteral("MainWindow/normalState"), saveState());
        }
    } else {
        Settings::remove(QStringLiteral("MainWindow/geometry"));
        Settings::remove(QStringLiteral("MainWindow/state"));
        Settings::remove(QStringLiteral("MainWindow/normalState"));
    }
    event->accept();
    for (DockWidget* dock : {ui->dockAdvanced, ui->dockBasic, ui->dockColor, ui->dockCurves, ui->dockHistogram,
                             ui->dockHistory, ui->dockMasks, ui->dockPresets})
        dock->close();
}

void MainWindow::on_actionLayout_triggered()
{
    resetLayoutOnExit = true;
    MessageBox::information(this, tr("Set the default layout"), tr("You must restart the application to make changes."),
                            MSDialog::CloseSet);
}
