/*
 * Shows a long job's progress: the form puts a label above a 0-to-1000 bar, and the constructor
 * hides OK so only Cancel remains. Worker threads add to progressValue through progress().
 * showProgress starts a 10 ms timer and the taskbar entry. Each tick reads the float, turns it
 * into steps and sets both the bar and the taskbar. A tick that finds the dialog hidden stops the
 * timer, and hideEvent releases the taskbar entry.
 */
#include "ui/look/ProgressDialog.h"

#include "image/Progress.h"

#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace Ui {
class ProgressDialog {
public:
    QVBoxLayout* verticalLayout;
    QLabel* label;
    QProgressBar* progressBar;

    void setupUi(QWidget* widget)
    {
        widget->setObjectName(QStringLiteral("ProgressDialog"));
        widget->resize(260, 53);
        verticalLayout = new QVBoxLayout(widget);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(3);
        verticalLayout->setContentsMargins(6, 6, 6, 10);
        label = new QLabel(widget);
        label->setObjectName(QStringLiteral("label"));
        label->setIndent(2);
        verticalLayout->addWidget(label);
        progressBar = new QProgressBar(widget);
        progressBar->setObjectName(QStringLiteral("progressBar"));
        progressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        progressBar->setRange(0, 1000);
        progressBar->setValue(0);
        progressBar->setAlignment(Qt::AlignCenter);
        verticalLayout->addWidget(progressBar);
    }
};
}  // namespace Ui

// Clamps to 0..1 and rounds to the bar's 1000 steps: 0.4567 gives 456.7 + 0.5 = 457. A NaN fails
// the first test and shows as full.
int progressSteps(float progress)
{
    const float v = progress < 1 ? (progress > 0 ? progress : 0.0f) : 1.0f;
    return static_cast<int>(1000 * v + 0.5f);
}

ProgressDialog::ProgressDialog(QWidget* parent, const QString& title)
    : MSDialog(parent, OkCancelSet)
    , form(std::make_unique<Ui::ProgressDialog>())
{
    form->setupUi(contentWidget());
    fixContentSize();
    setTitle(title);
    hideOkButton();
}

ProgressDialog::~ProgressDialog() = default;

QLabel* ProgressDialog::label() const
{
    return form->label;
}

QProgressBar* ProgressDialog::progressBar() const
{
    return form->progressBar;
}

void ProgressDialog::setText(const QString& text)
{
    form->label->setText(text);
    // Clears the bar now, so the earlier stage's value does not show until the next tick.
    form->progressBar->setValue(0);
    const float zero = 0;
    __atomic_store(&progressValue, &zero, __ATOMIC_RELAXED);
}

void ProgressDialog::showProgress()
{
    if (isVisible())
        return;
    // A timer from an earlier show may not have ticked since the hide.
    if (!timerId)
        timerId = startTimer(10, Qt::CoarseTimer);
    show();
    taskbar = showTaskbarProgress(1000);
}

void ProgressDialog::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId) {
        MSDialog::timerEvent(event);
        return;
    }
    // Stops the timer on the first tick after a hide.
    if (!isVisible()) {
        killTimer(timerId);
        timerId = 0;
        return;
    }
    const int steps = progressSteps(readProgress(&progressValue));
    form->progressBar->setValue(steps);
    if (taskbar)
        taskbar->progress()->setValue(steps);
}

void ProgressDialog::keyPressEvent(QKeyEvent* event)
{
    // Only the cancel button stops the job.
    if (event->key() == Qt::Key_Escape)
        return;
    // Other keys go straight to QDialog's handler.
    QDialog::keyPressEvent(event);
}

void ProgressDialog::closeEvent(QCloseEvent* event)
{
    acceptOnlyProgramClose(event);
}

void ProgressDialog::hideEvent(QHideEvent* event)
{
    // Releases the taskbar entry before the base hide, so taskbarButton() is null while hidden.
    hideTaskbarProgress(taskbar);
    MSDialog::hideEvent(event);
}
