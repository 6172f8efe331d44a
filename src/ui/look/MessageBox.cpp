/*
 * Builds message boxes inside an MSDialog: the form puts a 32-pixel icon beside a word-wrapped
 * plain-text label in the dialog's content widget. The constructor sizes the content, then fitText
 * measures the label's width from the content width, adds break points to words too wide for it,
 * and grows the content's height for a taller text. Beyond the height the available screen area
 * leaves, the label is moved into a scroll area. The error, information and question helpers each
 * pick an icon resource and run a stack box through runBox, returning what execute() returns.
 */
#include "ui/look/MessageBox.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTextBoundaryFinder>

namespace Ui {
class MessageBox {
public:
    QHBoxLayout* horizontalLayout;
    QLabel* image;
    QLabel* message;

    void setupUi(QWidget* widget)
    {
        widget->setObjectName(QStringLiteral("MessageBox"));
        widget->resize(285, 62);
        horizontalLayout = new QHBoxLayout(widget);
        horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
        horizontalLayout->setSpacing(11);
        // Keeps the layout's default right margin and sets only the other three.
        int right = horizontalLayout->contentsMargins().right();
        horizontalLayout->setContentsMargins(13, 7, right, 11);
        image = new QLabel(widget);
        image->setObjectName(QStringLiteral("image"));
        image->setFixedSize(32, 32);
        image->setStyleSheet(QStringLiteral("padding: 1px 0px -1px 0px;"));
        horizontalLayout->addWidget(image);
        message = new QLabel(widget);
        message->setObjectName(QStringLiteral("message"));
        message->setWordWrap(true);
        horizontalLayout->addWidget(message);
    }
};
}  // namespace Ui

namespace {

// A word wider than the line (a path, a long file name) would run out of the
// box: it may break between any two characters.
QString breakLongWords(const QString& text, const QFontMetrics& metrics, int width)
{
    // A zero-width space: it lets the label wrap at that point without showing a character.
    const QChar breakHere(0x200B);
    QString out;
    out.reserve(text.size());
    int start = 0;
    // Walks the text as alternating runs of non-space and space characters; space runs are copied
    // unchanged, so only the words change.
    while (start < text.size()) {
        int end = start;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QString word = text.mid(start, end - start);
        // Example: a 300-pixel path in a 218-pixel line becomes its graphemes with a break between
        // each pair and none after the last.
        if (metrics.horizontalAdvance(word) > width) {
            // Splits at grapheme boundaries, so a base character and its combining marks stay
            // together.
            QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, word);
            int from = 0;
            // toNextBoundary returns -1 after the last boundary, which ends the loop.
            for (int at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
                out += word.midRef(from, at - from);
                if (at < word.size())
                    out += breakHere;
                from = at;
            }
        } else {
            out += word;
        }
        while (end < text.size() && text.at(end).isSpace())
            out += text.at(end++);
        start = end;
    }
    return out;
}

int runBox(QWidget* parent, const QString& title, const QString& text, const char* icon, int buttonSet)
{
    // The box lives only for this call; execute() runs it modally and its result is the helper's
    // return value.
    MessageBox box(parent, title, text, QLatin1String(icon), buttonSet);
    return box.execute();
}

}  // namespace

MessageBox::MessageBox(QWidget* parent, const QString& title, const QString& text, const QString& icon,
                       int buttonSet)
    : MSDialog(parent, buttonSet)
    , form(std::make_unique<Ui::MessageBox>())
{
    // fitText reads the content widget's size, so the form and fixContentSize come first.
    form->setupUi(contentWidget());
    fixContentSize();
    setTitle(title);
    form->image->setPixmap(QPixmap(icon));
    // Names the user typed show as typed, "<" and "&" included.
    form->message->setTextFormat(Qt::PlainText);
    fitText(text);
}

MessageBox::~MessageBox() = default;

QLabel* MessageBox::messageLabel() const
{
    return form->message;
}

void MessageBox::fitText(const QString& text)
{
    QWidget* content = contentWidget();
    const QMargins margins = form->horizontalLayout->contentsMargins();
    // The label's share of the line. With setupUi's width of 285 and a right margin of 11: 285 -
    // 13 - 11 - 32 - 11 = 218 pixels.
    const int width = content->width() - margins.left() - margins.right() - form->image->width()
                      - form->horizontalLayout->spacing();
    form->message->setText(breakLongWords(text, form->message->fontMetrics(), width));

    // A text longer than the box keeps the width and grows the box, up to the
    // screen's height; beyond that it scrolls.
    const int room = content->height() - margins.top() - margins.bottom();
    // Height the wrapped text needs at that width. With setupUi's 62-pixel height there is room
    // for 62 - 7 - 11 = 44 pixels.
    const int needed = form->message->heightForWidth(width);
    if (needed <= room)
        return;
    // Once the box grows, the icon and text stay at the top instead of being centred in the taller
    // row.
    form->horizontalLayout->setAlignment(form->image, Qt::AlignTop);
    form->message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, 1000 pixels stands in for the screen height.
    const int screenHeight = screen ? screen->availableGeometry().height() : 1000;
    // Title band, button bar and border around the content.
    fitButtons();
    // fitButtons runs first, so the size hint includes the button bar when the frame's share is
    // measured.
    const int around = sizeHint().height() - content->height();
    // Never smaller than the current content height, even on a screen too short for the frame.
    const int most = std::max(content->height(), screenHeight - around);
    // Example: needing 100 pixels with 44 of room gives 62 + 56 = 118.
    int height = content->height() + needed - room;
    if (height > most) {
        height = most;
        auto* scroll = new QScrollArea(content);
        scroll->setObjectName(QStringLiteral("messageScrollArea"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        // The label is moved out of the layout and into the scroll area, and the scroll area takes
        // its place. With horizontal scrolling off and a resizable widget, the label keeps the
        // viewport's width and scrolls only vertically.
        form->horizontalLayout->removeWidget(form->message);
        scroll->setWidget(form->message);
        form->horizontalLayout->addWidget(scroll);
    }
    content->setFixedHeight(height);
}

void MessageBox::keyPressEvent(QKeyEvent* event)
{
    // A yes-or-no question has no answer that Escape could stand for.
    if (event->key() == Qt::Key_Escape && buttonSet() == YesNoSet)
        return;
    MSDialog::keyPressEvent(event);
}

int MessageBox::error(QWidget* parent, const QString& title, const QString& text, int buttonSet)
{
    return runBox(parent, title, text, ":/MainWindow/Resources/Error_32.png", buttonSet);
}

int MessageBox::information(QWidget* parent, const QString& title, const QString& text, int buttonSet)
{
    return runBox(parent, title, text, ":/MainWindow/Resources/Information_32.png", buttonSet);
}

int MessageBox::question(QWidget* parent, const QString& title, const QString& text, int buttonSet)
{
    return runBox(parent, title, text, ":/MainWindow/Resources/Question_32.png", buttonSet);
}
