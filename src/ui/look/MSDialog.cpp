#include "ui/look/MSDialog.h"

#include "ui/look/FrameLook.h"
#include "ui/look/PushButton.h"
#include "ui/look/StylePalette.h"
#include "ui/look/WindowActivation.h"
#include "ui/look/WindowPlace.h"

#include <QCoreApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace Ui {
class MSDialog {
public:
    QVBoxLayout* verticalLayout_2;
    QFrame* frame;
    QVBoxLayout* verticalLayout;
    QWidget* titleWidget;
    QHBoxLayout* horizontalLayout_2;
    QLabel* title;
    QPushButton* closeButton;
    QWidget* widget;
    QWidget* widget_2;
    QHBoxLayout* horizontalLayout;
    QSpacerItem* leadingSpacer;
    PushButton* okButton;
    PushButton* noButton;
    QSpacerItem* middleSpacer;
    PushButton* cancelButton;

    void setupUi(QDialog* dialog)
    {
        if (dialog->objectName().isEmpty())
            dialog->setObjectName(QStringLiteral("MSDialog"));
        dialog->resize(296, 145);
        verticalLayout_2 = new QVBoxLayout(dialog);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setSpacing(0);
        verticalLayout_2->setContentsMargins(0, 0, 0, 0);

        frame = new QFrame(dialog);
        frame->setObjectName(QStringLiteral("frame"));
        frame->setFrameShape(QFrame::StyledPanel);
        frame->setFrameShadow(QFrame::Raised);
        verticalLayout = new QVBoxLayout(frame);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(0, 0, 0, 0);

        titleWidget = new QWidget(frame);
        titleWidget->setObjectName(QStringLiteral("titleWidget"));
        horizontalLayout_2 = new QHBoxLayout(titleWidget);
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        horizontalLayout_2->setSpacing(0);
        horizontalLayout_2->setContentsMargins(6, 0, 0, 1);
        title = new QLabel(titleWidget);
        title->setObjectName(QStringLiteral("title"));
        title->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        QFont bold = title->font();
        bold.setBold(true);
        bold.setWeight(75);
        title->setFont(bold);
        title->setStyleSheet(QStringLiteral("margin: -1px 0px 0px 0px"));
        horizontalLayout_2->addWidget(title);
        horizontalLayout_2->addItem(new QSpacerItem(609, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        closeButton = new QPushButton(titleWidget);
        closeButton->setObjectName(QStringLiteral("closeButton"));
        closeButton->setMinimumWidth(31);
        closeButton->setMaximumHeight(19);
        closeButton->setFocusPolicy(Qt::NoFocus);
        closeButton->setIcon(QIcon(QStringLiteral(":/MainWindow/Resources/Close_9.png")));
        closeButton->setIconSize(QSize(9, 13));
        horizontalLayout_2->addWidget(closeButton);
        verticalLayout->addWidget(titleWidget);

        widget = new QWidget(frame);
        widget->setObjectName(QStringLiteral("widget"));
        widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        verticalLayout->addWidget(widget);

        widget_2 = new QWidget(frame);
        widget_2->setObjectName(QStringLiteral("widget_2"));
        horizontalLayout = new QHBoxLayout(widget_2);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(3);
        horizontalLayout->setContentsMargins(5, 0, 5, 5);
        leadingSpacer = new QSpacerItem(115, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout->addItem(leadingSpacer);
        auto button = [this](const char* name) {
            auto* b = new PushButton(widget_2);
            b->setObjectName(QLatin1String(name));
            b->setMinimumSize(80, 26);
            return b;
        };
        okButton = button("okButton");
        horizontalLayout->addWidget(okButton);
        noButton = button("noButton");
        horizontalLayout->addWidget(noButton);
        middleSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        horizontalLayout->addItem(middleSpacer);
        cancelButton = button("cancelButton");
        horizontalLayout->addWidget(cancelButton);
        verticalLayout->addWidget(widget_2);

        verticalLayout_2->addWidget(frame);
        QWidget::setTabOrder(okButton, noButton);
        QWidget::setTabOrder(noButton, cancelButton);
        retranslateUi(dialog);
    }

    void retranslateUi(QDialog* dialog)
    {
        dialog->setWindowTitle(QCoreApplication::translate("MSDialog", "Dialog"));
        okButton->setText(QCoreApplication::translate("MSDialog", "OK"));
        noButton->setText(QCoreApplication::translate("MSDialog", "No"));
        cancelButton->setText(QCoreApplication::translate("MSDialog", "Cancel"));
    }
};
}  // namespace Ui

MSDialog::MSDialog(QWidget* parent, int buttonSet)
    : QDialog(parent)
    , form(std::make_unique<Ui::MSDialog>())
    , set(buttonSet)
{
    initFrameResources();
    form->setupUi(this);
    content = form->widget;

    QHBoxLayout* bar = form->horizontalLayout;
    auto removeSpacer = [bar](QSpacerItem*& spacer) {
        bar->removeItem(spacer);
        delete spacer;
        spacer = nullptr;
    };
    if (set == YesNoCancelSet) {
        removeSpacer(form->leadingSpacer);
        removeSpacer(form->middleSpacer);
    } else if (set == DownloadSet) {
        removeSpacer(form->leadingSpacer);
    } else {
        removeSpacer(form->middleSpacer);
    }

    switch (set) {
    case CloseSet:
        form->okButton->hide();
        form->noButton->hide();
        form->cancelButton->setText(tr("Close"));
        break;
    case OkCancelSet:
        form->noButton->hide();
        break;
    case YesNoSet:
        form->okButton->setText(tr("Yes"));
        form->cancelButton->hide();
        break;
    case YesNoCancelSet:
        form->okButton->setText(tr("Yes"));
        break;
    case DownloadSet:
        form->okButton->setText(tr("Download"));
        form->noButton->setText(tr("Remind later"));
        form->cancelButton->setText(tr("Skip"));
        break;
    default:
        break;
    }
    if (set == YesNoCancelSet) {
        // The three buttons share the whole bar.
        for (QWidget* b : {form->okButton, form->noButton, form->cancelButton})
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    connect(form->okButton, &QPushButton::clicked, this, &MSDialog::on_okButton_clicked);
    connect(form->noButton, &QPushButton::clicked, this, &MSDialog::on_noButton_clicked);
    connect(form->cancelButton, &QPushButton::clicked, this, &MSDialog::on_cancelButton_clicked);
    connect(form->closeButton, &QPushButton::clicked, this, &QWidget::close);

    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setStyleSheet(frameSheet());
    form->titleWidget->setStyleSheet(titleBarSheet());
    form->closeButton->setStyleSheet(closeButtonSheet());

    form->title->setText(windowTitle());
    form->frame->setProperty("border", true);
    form->horizontalLayout_2->setContentsMargins(6, 0, 0, 1);
    form->closeButton->hide();
    keepActivationAcrossDialogs();
    keepWindowPlacesTrue();
}

MSDialog::~MSDialog() = default;

int MSDialog::execute()
{
    resultCode = Cancel;
    exec();
    return resultCode;
}

void MSDialog::fixContentSize()
{
    content->setFixedSize(content->size());
}

void MSDialog::setTitle(const QString& title)
{
    form->title->setText(title);
    // The name task switchers, pagers and screen readers show for it.
    setWindowTitle(title);
}

QString MSDialog::title() const
{
    return form->title->text();
}

QPushButton* MSDialog::okButton() const
{
    return form->okButton;
}

QPushButton* MSDialog::noButton() const
{
    return form->noButton;
}

QPushButton* MSDialog::cancelButton() const
{
    return form->cancelButton;
}

void MSDialog::enableOkButton()
{
    form->okButton->setEnabled(true);
}

void MSDialog::disableOkButton()
{
    form->okButton->setEnabled(false);
}

void MSDialog::hideOkButton()
{
    form->okButton->hide();
}

void MSDialog::hideButtonBar()
{
    form->widget_2->hide();
}

QWidget* MSDialog::titleWidget() const
{
    return form->titleWidget;
}

void MSDialog::acceptOnlyProgramClose(QCloseEvent* event)
{
    if (event->spontaneous())
        event->ignore();
    else
        event->accept();
}

bool MSDialog::canClose(int)
{
    return true;
}

void MSDialog::on_okButton_clicked()
{
    if (!canClose(1))
        return;
    if (set == OkCancelSet)
        resultCode = OK;
    else if (set == YesNoSet || set == YesNoCancelSet)
        resultCode = Yes;
    else if (set == DownloadSet)
        resultCode = Download;
    close();
}

void MSDialog::on_noButton_clicked()
{
    if (!canClose(3))
        return;
    if (set == YesNoSet || set == YesNoCancelSet)
        resultCode = No;
    else if (set == DownloadSet)
        resultCode = RemindLater;
    close();
}

void MSDialog::on_cancelButton_clicked()
{
    if (!canClose(0))
        return;
    resultCode = set == DownloadSet ? Skip : Cancel;
    if (isModal()) {
        close();
        return;
    }
    // A modeless dialog's owner decides: it stops its job and answers true.
    form->cancelButton->setEnabled(false);
    form->cancelButton->repaint();
    const bool stop = emit cancel();
    form->cancelButton->setEnabled(true);
    if (stop)
        close();
}

void MSDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && !canClose(0))
        return;
    QDialog::keyPressEvent(event);
}

void MSDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->pos().y() < form->titleWidget->height()) {
        dragOffset = event->globalPos() - frameGeometry().topLeft();
        dragging = true;
    }
    QDialog::mousePressEvent(event);
}

void MSDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging) {
        const QPoint to = event->globalPos() - dragOffset;
        // The title band must stay reachable: never above the screen's top.
        if (to.y() >= 5)
            move(to);
    }
    QDialog::mouseMoveEvent(event);
}

void MSDialog::mouseReleaseEvent(QMouseEvent* event)
{
    dragging = false;
    dragOffset = QPoint();
    QDialog::mouseReleaseEvent(event);
}

void MSDialog::paintEvent(QPaintEvent* event)
{
    QDialog::paintEvent(event);
    paintTitleBand(this, form->titleWidget);
}

void MSDialog::resizeEvent(QResizeEvent* event)
{
    if (windowState() == Qt::WindowNoState)
        setMask(roundedRegion(size()));
    else
        clearMask();
    QDialog::resizeEvent(event);
}

void MSDialog::fitButtons()
{
    // At least 80 × 26, and never narrower than the text: the theme's sheet
    // sets smaller limits of its own when it polishes them.
    ensurePolished();
    for (QPushButton* button : {form->okButton, form->noButton, form->cancelButton})
        button->setMinimumSize(std::max(80, button->sizeHint().width()), 26);
}

void MSDialog::showEvent(QShowEvent* event)
{
    fitButtons();
    activateLayouts();
    resize(0, 0);
    QRect over;
    if (QWidget* parent = parentWidget())
        over = QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
    const QScreen* screen = over.isValid() ? QGuiApplication::screenAt(over.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    if (!over.isValid())
        over = area;
    if (area.isValid()) {
        fitContentInto(area.size());
        // Centred over the parent, but never past the screen's edges: the
        // title band and the buttons stay within reach.
        QRect placed = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), over);
        placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() + 1 - placed.width())));
        placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - placed.height())));
        move(placed.topLeft());
    } else if (over.isValid()) {
        move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), over).topLeft());
    }
    // A dialog shown again keeps its old place in the stacking order, under
    // a window raised since (a later start raises the frame); without a
    // window manager nothing would lift it over its parent.
    raise();
    QDialog::showEvent(event);
}

void MSDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // An iconified dialog is still open, and told when the pointer leaves it.
    if (event->spontaneous())
        return;
    // Shown again, a dialog looks as at its first showing. Nothing tells its
    // widgets the pointer left as it hides: the toolkit sends no leave for a
    // closing window, and on X hiding a modal window reports the window
    // beneath as entered, after which the server's leave of this one is
    // dropped. A button clicked to close the dialog would stay lit as hovered.
    // Innermost first, as the toolkit sends leaves.
    QList<QWidget*> left;
    for (QWidget* w : findChildren<QWidget*>())
        if (w->underMouse())
            left.prepend(w);
    if (underMouse())
        left.append(this);
    for (QWidget* w : left) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
        if (w->testAttribute(Qt::WA_Hover)) {
            QHoverEvent hover(QEvent::HoverLeave, QPoint(-1, -1), w->mapFromGlobal(QCursor::pos()));
            QCoreApplication::sendEvent(w, &hover);
        }
    }
    // And it would keep the focus the click gave it, with the focus ring and
    // Return, which the first showing gives the first button.
    QWidget* focused = focusWidget();
    if (focused == form->okButton || focused == form->noButton || focused == form->cancelButton)
        focused->clearFocus();
}

void MSDialog::fitContentInto(const QSize& room)
{
    if (!scroll && size().width() <= room.width() && size().height() <= room.height())
        return;
    // What the content needs, and what the screen leaves it beside the title
    // band and the button bar, which stay whole.
    const QSize need = QWidgetItem(content).minimumSize();
    const QSize held = scroll ? QWidgetItem(scroll).minimumSize() : need;
    const QSize space = room - (layout()->totalMinimumSize() - held);
    if (!scroll) {
        // Moved into a scroll area only now: a dialog that fits keeps its
        // plain widget tree.
        QVBoxLayout* column = form->verticalLayout;
        const int at = column->indexOf(content);
        scroll = new QScrollArea(form->frame);
        scroll->setObjectName(QStringLiteral("contentScrollArea"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setWidgetResizable(true);
        column->insertWidget(at, scroll);
        scroll->setWidget(content);
        content->setAutoFillBackground(false);
        // Added to a dialog that is showing: a layout would show it only later.
        scroll->show();
    }
    const int barWidth = scroll->verticalScrollBar()->sizeHint().width();
    const int barHeight = scroll->horizontalScrollBar()->sizeHint().height();
    bool vertical = need.height() > space.height();
    const bool horizontal = need.width() + (vertical ? barWidth : 0) > space.width();
    vertical = vertical || (horizontal && need.height() + barHeight > space.height());
    scroll->setFixedSize(std::max(0, std::min(need.width() + (vertical ? barWidth : 0), space.width())),
                         std::max(0, std::min(need.height() + (horizontal ? barHeight : 0), space.height())));
    activateLayouts();
    resize(0, 0);
}

void MSDialog::activateLayouts()
{
    // The dialog's own minimum follows a change of the buttons or the content
    // before it takes its smallest size: the layouts in between pass a change
    // on only as they activate.
    for (QWidget* w : {form->widget_2, static_cast<QWidget*>(form->frame), static_cast<QWidget*>(this)}) {
        w->layout()->invalidate();
        w->layout()->activate();
    }
}
