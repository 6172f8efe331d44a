/*
 * Builds the dock title bar from a form written in code and switches it between a docked look and
 * a floating look. Ui::DockTitleBar places a label and a flat button side by side inside an inner
 * widget named "widget", and the style sheets select that widget by its name. The constructor
 * builds the form, passes the button's click on as buttonClicked through pushButtonClicked, and
 * starts in the docked look. After that, setFloatingLook swaps the bar's sheet and the button's
 * icon.
 */
#include "ui/look/DockTitleBar.h"

#include "ui/look/FrameLook.h"
#include "ui/look/PushButton.h"
#include "ui/look/StylePalette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Ui {
class DockTitleBar {
public:
    QVBoxLayout* verticalLayout;
    QWidget* widget;
    QHBoxLayout* horizontalLayout;
    QLabel* title;
    PushButton* pushButton;

    void setupUi(QWidget* bar)
    {
        bar->setObjectName(QStringLiteral("DockTitleBar"));
        bar->resize(437, 20);
        bar->setAutoFillBackground(false);
        verticalLayout = new QVBoxLayout(bar);
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        verticalLayout->setContentsMargins(1, 1, 1, 0);
        widget = new QWidget(bar);
        widget->setObjectName(QStringLiteral("widget"));
        horizontalLayout = new QHBoxLayout(widget);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(0);
        horizontalLayout->setContentsMargins(0, 0, 0, 1);
        title = new QLabel(widget);
        title->setObjectName(QStringLiteral("title"));
        title->setMinimumHeight(18);
        title->setStyleSheet(QStringLiteral("padding-bottom: 1px;\npadding-left: 2px;\n"));
        horizontalLayout->addWidget(title);
        pushButton = new PushButton(widget);
        pushButton->setObjectName(QStringLiteral("pushButton"));
        pushButton->setFlat(true);
        pushButton->setFocusPolicy(Qt::NoFocus);
        pushButton->setMinimumSize(16, 16);
        pushButton->setMaximumSize(17, 17);
        pushButton->setIcon(QIcon(QStringLiteral(":/Style/QDockWidget/Floating.png")));
        pushButton->setIconSize(QSize(9, 9));
        horizontalLayout->addWidget(pushButton);
        verticalLayout->addWidget(widget);
    }
};
}  // namespace Ui

namespace {
// The docked band is a vertical gradient with a one-pixel border. Its colour names are filled in
// by fillStyleSheet before setFloatingLook applies the sheet.
const char* dockedSheet = R"(#widget {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 <lightDockTitleBar>, stop: 1 <darkDockTitleBar>);
    border: 1px solid <dockTitleBar>;
})";
}  // namespace

DockTitleBar::DockTitleBar(QWidget* parent)
    : QWidget(parent)
    , form(std::make_unique<Ui::DockTitleBar>())
{
    // The resource images are registered before the form is built, since setupUi and
    // setFloatingLook name button icons from them.
    initFrameResources();
    form->setupUi(this);
    connect(form->pushButton, &QPushButton::clicked, this, &DockTitleBar::pushButtonClicked);
    // A new bar shows the docked look until its dock first reports that it floats.
    setFloatingLook(false);
}

DockTitleBar::~DockTitleBar() = default;

QLabel* DockTitleBar::titleLabel() const
{
    return form->title;
}

PushButton* DockTitleBar::button() const
{
    return form->pushButton;
}

void DockTitleBar::setTitle(const QString& title)
{
    form->title->setText(title);
}

void DockTitleBar::setBold(bool bold)
{
    QFont font = form->title->font();
    // 75 and 50 are QFont's bold and normal weights.
    font.setWeight(bold ? 75 : 50);
    form->title->setFont(font);
}

void DockTitleBar::setFloatingLook(bool floating)
{
    if (floating) {
        setStyleSheet(QStringLiteral("#widget { background: transparent; }"));
        form->pushButton->setIcon(QIcon(QStringLiteral(":/Style/QDockWidget/Pin.png")));
    } else {
        setStyleSheet(fillStyleSheet(QLatin1String(dockedSheet)));
        form->pushButton->setIcon(QIcon(QStringLiteral(":/Style/QDockWidget/Floating.png")));
    }
}

void DockTitleBar::pushButtonClicked()
{
    // The signal goes out before the hide and show below, so the dock has already changed place
    // when the button is reset.
    emit buttonClicked();
    // The dock moved away from under the cursor: drop the hover look.
    form->pushButton->hide();
    form->pushButton->show();
}
