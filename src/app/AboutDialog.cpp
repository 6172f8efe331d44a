/*
 * Builds the about box in code and shows it inside an MSDialog. Ui::AboutDialog lays out an icon,
 * the program name, an edition label, a small version number, a credits browser and a website
 * label in the dialog's content widget. The constructor then fills these in: the link colour, the
 * credits read from the ":/About.html" resource and an icon picked by pixel ratio. Every widget is
 * created with the content widget as its Qt parent, so Qt deletes them; the form object only holds
 * pointers to them. Mouse presses on the credits browser or its viewport reach eventFilter, which
 * clears the browser's focus and then passes the event on to MSDialog.
 */
#include "app/AboutDialog.h"

#include "ui/look/StylePalette.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

// Q_INIT_RESOURCE may not be used inside a namespace, so it sits in this free function. The
// constructor calls it before reading any ":/" path.
static void initAppResources()
{
    Q_INIT_RESOURCE(app);
}

namespace Ui {
// Holds pointers to the widgets and layouts that setupUi creates. It owns none of them: their Qt
// parent is the widget passed to setupUi.
class AboutDialog {
public:
    QVBoxLayout* verticalLayout_2;
    QHBoxLayout* horizontalLayout_2;
    QLabel* iconLabel;
    QVBoxLayout* verticalLayout;
    // An empty strip, fixed at a 2-pixel minimum height, that sits above the name in the text
    // column.
    QWidget* widget;
    QLabel* nameLabel;
    QHBoxLayout* horizontalLayout;
    QLabel* versionLabel;
    QLabel* numberLabel;
    // An empty widget under the version row. It takes whatever height the name column has left
    // over.
    QWidget* widget_2;
    // A 1-pixel strip that separates the header from the credits browser.
    QWidget* widget_5;
    QTextBrowser* textBrowser;
    QHBoxLayout* horizontalLayout_3;
    QLabel* websiteLabel;
    // An expanding blank that keeps websiteLabel at the left end of its row.
    QWidget* widget_3;

    // Must run once, before any member pointer is read. Each call creates a new set of widgets and
    // a top-level layout on the dialog it is given.
    void setupUi(QWidget* dialog)
    {
        dialog->setObjectName(QStringLiteral("AboutDialog"));
        // This is only the starting size. The constructor enlarges it afterwards to at least the
        // minimum size hint.
        dialog->resize(416, 408);
        verticalLayout_2 = new QVBoxLayout(dialog);
        verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
        verticalLayout_2->setSpacing(4);
        verticalLayout_2->setContentsMargins(20, 11, 20, 20);

        horizontalLayout_2 = new QHBoxLayout();
        horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
        horizontalLayout_2->setSpacing(20);
        iconLabel = new QLabel(dialog);
        iconLabel->setObjectName(QStringLiteral("iconLabel"));
        // The icon box stays 96 by 96 whatever the size of the pixmap put in it later. The row's
        // spacing of 20 separates it from the text column.
        iconLabel->setFixedSize(96, 96);
        horizontalLayout_2->addWidget(iconLabel);
        verticalLayout = new QVBoxLayout();
        verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
        verticalLayout->setSpacing(0);
        widget = new QWidget(dialog);
        widget->setObjectName(QStringLiteral("widget"));
        widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        widget->setMinimumHeight(2);
        verticalLayout->addWidget(widget);
        nameLabel = new QLabel(dialog);
        nameLabel->setObjectName(QStringLiteral("nameLabel"));
        // "MS Shell Dlg 2" stands for the application's own dialog font here.
        QFont nameFont(QApplication::font().family());
        nameFont.setPointSize(32);
        nameFont.setBold(true);
        nameFont.setKerning(false);
        nameLabel->setFont(nameFont);
        // The negative bottom padding pulls the edition row up under the large bold name.
        nameLabel->setStyleSheet(QStringLiteral("Padding-bottom: -7px;"));
        verticalLayout->addWidget(nameLabel);
        horizontalLayout = new QHBoxLayout();
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(6);
        versionLabel = new QLabel(dialog);
        versionLabel->setObjectName(QStringLiteral("versionLabel"));
        // Unlike nameFont, which takes only the family of the application font, this font starts
        // from the label's own font, so only its size and weight change.
        QFont versionFont = versionLabel->font();
        versionFont.setPointSize(16);
        versionFont.setBold(true);
        versionLabel->setFont(versionFont);
        versionLabel->setStyleSheet(QStringLiteral("Padding-bottom: -2px; Padding-top: -2px"));
        versionLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        horizontalLayout->addWidget(versionLabel);
        numberLabel = new QLabel(dialog);
        numberLabel->setObjectName(QStringLiteral("numberLabel"));
        QFont numberFont = numberLabel->font();
        numberFont.setPointSize(8);
        numberLabel->setFont(numberFont);
        numberLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        numberLabel->setStyleSheet(QStringLiteral("Padding-bottom: -10px; Padding-top: -2px"));
        horizontalLayout->addWidget(numberLabel);
        // The number stands beside the edition, not at the far edge.
        horizontalLayout->addStretch();
        verticalLayout->addLayout(horizontalLayout);
        widget_2 = new QWidget(dialog);
        widget_2->setObjectName(QStringLiteral("widget_2"));
        verticalLayout->addWidget(widget_2);
        horizontalLayout_2->addLayout(verticalLayout);
        verticalLayout_2->addLayout(horizontalLayout_2);

        widget_5 = new QWidget(dialog);
        widget_5->setObjectName(QStringLiteral("widget_5"));
        widget_5->setFixedHeight(1);
        verticalLayout_2->addWidget(widget_5);
        textBrowser = new QTextBrowser(dialog);
        textBrowser->setObjectName(QStringLiteral("textBrowser"));
        textBrowser->setFrameShape(QFrame::NoFrame);
        // The text can be neither selected nor edited, only its links clicked. With
        // setOpenExternalLinks those links open outside the dialog instead of inside the browser.
        textBrowser->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        textBrowser->setOpenExternalLinks(true);
        verticalLayout_2->addWidget(textBrowser);
        horizontalLayout_3 = new QHBoxLayout();
        horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
        websiteLabel = new QLabel(dialog);
        websiteLabel->setObjectName(QStringLiteral("websiteLabel"));
        horizontalLayout_3->addWidget(websiteLabel);
        widget_3 = new QWidget(dialog);
        widget_3->setObjectName(QStringLiteral("widget_3"));
        widget_3->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        horizontalLayout_3->addWidget(widget_3);
        verticalLayout_2->addLayout(horizontalLayout_3);
        // The name is a fixed, untranslated literal. The edition and the number are set by the
        // constructor instead.
        nameLabel->setText(QStringLiteral("VUO-HDR"));
    }
};
} // namespace Ui

// The order matters. Resources are registered before anything under ":/" is read, and the form is
// built before the dialog is sized, before event filters are installed or any text is set.
AboutDialog::AboutDialog(QWidget* parent)
    : MSDialog(parent, CloseSet)
    , form(std::make_unique<Ui::AboutDialog>())
{
    initAppResources();
    form->setupUi(contentWidget());
    // Fonts here run wider than the form was laid out for: never clip it.
    contentWidget()->resize(contentWidget()->size().expandedTo(contentWidget()->minimumSizeHint()));
    fixContentSize();
    setTitle(tr("About"));

    // Presses land on the browser's viewport, which the browser's own filter
    // list never sees: both are watched.
    form->textBrowser->installEventFilter(this);
    form->textBrowser->viewport()->installEventFilter(this);

    form->versionLabel->setText(QStringLiteral("Wenda"));
    form->numberLabel->setText(QStringLiteral("2.7.3"));

    // The colour goes into the document's default style sheet before the HTML is inserted, so that
    // it applies to every link in the inserted text.
    const QString linkColour = toDisplayColor(230, 140, 80).name();
    form->textBrowser->document()->setDefaultStyleSheet(
        QStringLiteral("a { text-decoration: underline; color: %1;}").arg(linkColour));
    QFile about(QStringLiteral(":/About.html"));
    // If the resource cannot be opened, the browser stays empty and no error is shown.
    if (about.open(QIODevice::ReadOnly | QIODevice::Text))
        form->textBrowser->insertHtml(QString::fromUtf8(about.readAll()));
    // insertHtml leaves the cursor after the inserted text. Moving it back to the start makes the
    // credits open at their top.
    form->textBrowser->moveCursor(QTextCursor::Start);

    // No web address is published: the label stays, empty.
    form->websiteLabel->setTextFormat(Qt::RichText);
    form->websiteLabel->setOpenExternalLinks(true);
    form->websiteLabel->setText(QString());

    // The pixel ratio is read once, here. A dialog moved later to a screen with another ratio
    // keeps the icon it was built with.
    form->iconLabel->setPixmap(QPixmap(devicePixelRatioF() >= 2 ? QStringLiteral(":/MainWindow/Resources/IconWenda@2x.png")
                                                                : QStringLiteral(":/MainWindow/Resources/IconWenda.png")));
}

// The destructor is defined here, where Ui::AboutDialog is a complete type, because the unique_ptr
// needs that to delete it.
AboutDialog::~AboutDialog() = default;

// The press is never consumed here. After the focus is cleared, the result always comes from
// MSDialog::eventFilter, so the browser still receives the press.
bool AboutDialog::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == form->textBrowser || watched == form->textBrowser->viewport())
        && event->type() == QEvent::MouseButtonPress)
        form->textBrowser->clearFocus();
    return MSDialog::eventFilter(watched, event);
}
