#include "app/BusyDialog.h"
#include "ui/look/WindowActivation.h"

#include <QKeyEvent>
#include <QProgressBar>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace Ui {
class BusyDialog {
public:
    QVBoxLayout* verticalLayout;
    QProgressBar* progressBar;

    void setupUi(QWidget* widget)
    {
        widget->setObjectName(QStringLiteral("BusyDialog"));
        widget->resize(260, 26);
        verticalLayout = new QVBoxLayout(widget);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setContentsMargins(2, 1, 2, 0);
        progressBar = new QProgressBar(widget);
        progressBar->setObjectName(QStringLiteral("progressBar"));
        progressBar->setMaximumHeight(21);
        progressBar->setRange(0, 0);
        verticalLayout->addWidget(progressBar);
    }
};
}  // namespace Ui

BusyDialog::BusyDialog(QWidget* parent)
    : MSDialog(parent, OkCancelSet)
    , form(std::make_unique<Ui::BusyDialog>())
{
    form->setupUi(contentWidget());
    fixContentSize();
    setWindowModality(Qt::WindowModal);
    hideButtonBar();
}

BusyDialog::~BusyDialog() = default;

QProgressBar* BusyDialog::progressBar() const
{
    return form->progressBar;
}

void BusyDialog::showBusy(const QString& title, bool delayed)
{
    setTitle(title);
    if (delayed) {
        setOpacityIfAllowed(this, 0);
        if (timerId)
            killTimer(timerId);
        timerId = startTimer(300, Qt::CoarseTimer);
    } else {
        // An earlier delayed show may have left it transparent.
        if (timerId) {
            killTimer(timerId);
            timerId = 0;
        }
        setOpacityIfAllowed(this, 1);
    }
    show();
    taskbar = showTaskbarProgress(0);
}

void BusyDialog::setVisible(bool visible)
{
    const bool wasShown = isVisible();
    MSDialog::setVisible(visible);
    // A task quicker than the window system hides the dialog before its map
    // is reported. On X the toolkit then still activates the hidden dialog
    // when that report comes, and keeps routing every key to it while the
    // window manager has long given the focus back to the main window: no
    // shortcut works until the focus moves. A fresh native window for each
    // show leaves no late report behind.
    if (!visible && wasShown && testAttribute(Qt::WA_WState_Created))
        destroy();
}

void BusyDialog::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId) {
        MSDialog::timerEvent(event);
        return;
    }
    killTimer(timerId);
    timerId = 0;
    // Only a dialog still up fades in: one hidden within the delay stays
    // transparent until its next show decides.
    if (isVisible())
        setOpacityIfAllowed(this, 1);
}

void BusyDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape would reject the dialog, hide it without a close event and end
    // the window-modal block while the task still changes the picture: only
    // the owner hides it.
    if (event->key() == Qt::Key_Escape)
        return;
    MSDialog::keyPressEvent(event);
}

void BusyDialog::closeEvent(QCloseEvent* event)
{
    acceptOnlyProgramClose(event);
}

void BusyDialog::hideEvent(QHideEvent* event)
{
    hideTaskbarProgress(taskbar);
    MSDialog::hideEvent(event);
}
