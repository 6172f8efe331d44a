/*
 * Chooses the folder a dialog starts in and runs a modal folder chooser. chooseFolder first
 * releases idle thread pools. It then installs a stack-local event filter that, on the Show event,
 * recentres the dialog over the asking window and clamps it into that screen's available area. The
 * filter lives only as long as the exec call that uses it.
 */
#include "app/FolderDialogs.h"

#include "image/ThreadPool.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <algorithm>

namespace {

// Places the dialog as it shows, when its size is known: Qt's own placement
// keeps it clear of a window frame the program's frameless windows lack,
// and falls back to the screen's corner for a dialog it thinks will not fit.
class PlaceOverOnShow : public QObject {
public:
    explicit PlaceOverOnShow(QWidget* over)
        : over(over)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            place(static_cast<QWidget*>(watched));
        // Returning false lets the Show event still reach the dialog; the filter only moves it.
        return false;
    }

private:
    void place(QWidget* dialog) const
    {
        const QRect target = over->frameGeometry();
        // Uses the screen under the window's centre, else the primary screen. With no screen at
        // all, Qt's own placement stands.
        const QScreen* screen = QGuiApplication::screenAt(target.center());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        // Capping the size at the area first means the clamps below can always fit the dialog.
        // Example: area 0..1919, dialog 800 wide centred at x 1800 gives left 1400, clamped to
        // min(1400, 1920 - 800) = 1120.
        QRect placed(QPoint(), dialog->size().boundedTo(area.size()));
        placed.moveCenter(target.center());
        placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() + 1 - placed.width())));
        placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - placed.height())));
        dialog->setGeometry(placed);
    }

    QWidget* over;
};

} // namespace

QString startFolder(const QString& remembered)
{
    if (!remembered.isEmpty() && QDir(remembered).exists())
        return remembered;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return QDir(desktop).exists() ? desktop : QDir::homePath();
}

void makeRoomForFileDialog()
{
    releaseIdleThreadPools();
}

QString chooseFolder(QWidget* over, const QString& title, const QString& start)
{
    makeRoomForFileDialog();
    QFileDialog dialog(over, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    PlaceOverOnShow placement(over->window());
    dialog.installEventFilter(&placement);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    // value(0) yields an empty string if the dialog was accepted with no selection.
    return dialog.selectedFiles().value(0);
}
