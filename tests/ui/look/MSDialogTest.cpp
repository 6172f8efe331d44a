/*
 * Tests the framed dialog MSDialog and the MessageBox and TextDialog built on it. They cover
 * button sets, vetoed closes, modeless cancel, the window title, title dragging, centring, the
 * looks on a second showing, the message box helpers and the text dialog. Each modal test calls
 * whenDialogShown before execute, so the queued action runs inside execute's own event loop
 * against the active modal widget. setCases drives the button tests, and GuardedDialog overrides
 * canClose to log each close attempt and veto it until told otherwise.
 */
#include "GuiTestSupport.h"
#include "ReshownDialog.h"
#include "ui/look/FrameTestSupport.h"

#include "ui/look/MSDialog.h"
#include "ui/look/MessageBox.h"
#include "ui/look/TextDialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QtTest/QTest>

#include <functional>

using namespace FrameTest;

namespace {

// Runs action once the modal loop of whatever is shown next is running.
void whenDialogShown(std::function<void(QWidget*)> action)
{
    // A zero-delay timer fires only once an event loop runs, and the first loop to run is the
    // modal loop that the following execute starts. Calling the action directly would find no
    // modal widget yet.
    QTimer::singleShot(0, [action] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_TRUE(modal);
        action(modal);
    });
}

// Looks the button up by object name, so the name must be one the dialog gives a button: okButton,
// noButton or cancelButton.
QPushButton* buttonOf(QWidget* dialog, const char* name)
{
    return dialog->findChild<QPushButton*>(QLatin1String(name));
}

// One button set with the buttons it should show and how its bar lays them out. Right packs them
// at the right with room on the left. Full starts at the left margin with 3-pixel gaps. Split
// starts at the left and sets the last button further off.
struct SetCase {
    int set;
    // Visible buttons left to right: object name, text and the result of a click.
    struct Button {
        const char* name;
        const char* text;
        int result;
    };
    std::vector<Button> buttons;
    enum Placement { Right, Full, Split } placement;
};

const std::vector<SetCase>& setCases()
{
    // Each list gives the buttons in on-screen order, left to right. This is also the okButton,
    // noButton, cancelButton order the test scans visibility in.
    static const std::vector<SetCase> cases = {
        {MSDialog::CloseSet, {{"cancelButton", "Close", MSDialog::Cancel}}, SetCase::Right},
        {MSDialog::OkCancelSet, {{"okButton", "OK", MSDialog::OK}, {"cancelButton", "Cancel", MSDialog::Cancel}},
         SetCase::Right},
        {MSDialog::YesNoSet, {{"okButton", "Yes", MSDialog::Yes}, {"noButton", "No", MSDialog::No}}, SetCase::Right},
        {MSDialog::YesNoCancelSet,
         {{"okButton", "Yes", MSDialog::Yes}, {"noButton", "No", MSDialog::No}, {"cancelButton", "Cancel", MSDialog::Cancel}},
         SetCase::Full},
        {MSDialog::DownloadSet,
         {{"okButton", "Download", MSDialog::Download},
          {"noButton", "Remind later", MSDialog::RemindLater},
          {"cancelButton", "Skip", MSDialog::Skip}},
         SetCase::Split},
    };
    return cases;
}

// Closable on demand: canClose answers from a flag and counts the questions.
class GuardedDialog : public MSDialog {
public:
    // Always parentless; the set selects which buttons show.
    GuardedDialog(int set)
        : MSDialog(nullptr, set)
    {
    }
    // allow is canClose's answer; asked holds every close code in the order the attempts came.
    bool allow = false;
    QList<int> asked;

protected:
    // Every click or Escape comes through here first. While allow is false the dialog stays open
    // and only the code is recorded.
    bool canClose(int code) override
    {
        asked.append(code);
        return allow;
    }
};

}  // namespace

TEST(MSDialog, FiveButtonSetsTheirButtonsTextsAndResults)
{
    for (const SetCase& c : setCases()) {
        MSDialog probe(nullptr, c.set);
        // Content as wide as a message box's, so the bar has room to spare.
        probe.contentWidget()->setFixedSize(285, 40);
        probe.show();
        const QStringList names = {QStringLiteral("okButton"), QStringLiteral("noButton"), QStringLiteral("cancelButton")};
        QStringList shown;
        for (const QString& n : names)
            if (buttonOf(&probe, n.toLatin1().constData())->isVisible())
                shown.append(n);
        ASSERT_EQ(shown.size(), int(c.buttons.size())) << "set " << c.set;
        // The last button's right edge sits 5 pixels in from the bar's edge: a bar 300 wide puts
        // it at right() 294, that is 300 - 1 - 5.
        QWidget* bar = probe.findChild<QWidget*>(QStringLiteral("widget_2"));
        // Starting at -1 lets the first button sit anywhere from x 0. Each later one must start
        // past the previous one's right edge.
        int previousRight = -1;
        for (size_t i = 0; i < c.buttons.size(); ++i) {
            QPushButton* b = buttonOf(&probe, c.buttons[i].name);
            EXPECT_EQ(shown[int(i)], QLatin1String(c.buttons[i].name)) << "set " << c.set;
            EXPECT_EQ(b->text(), QLatin1String(c.buttons[i].text));
            EXPECT_GT(b->x(), previousRight) << "set " << c.set << ": left to right";
            previousRight = b->geometry().right();
        }
        QPushButton* first = buttonOf(&probe, c.buttons.front().name);
        QPushButton* last = buttonOf(&probe, c.buttons.back().name);
        EXPECT_EQ(last->geometry().right(), bar->width() - 1 - 5) << "set " << c.set;
        if (c.placement == SetCase::Right) {
            // Right placement leaves more than 40 pixels free past the 5-pixel margin before the
            // first button.
            EXPECT_GT(first->x(), 5 + 40) << "set " << c.set;
        } else {
            EXPECT_EQ(first->x(), 5) << "set " << c.set;
        }
        if (c.placement == SetCase::Full) {
            // Full placement puts noButton 3 pixels after the first button: a first button ending
            // at right() 80 puts noButton at x 84.
            EXPECT_EQ(buttonOf(&probe, "noButton")->x(), first->geometry().right() + 1 + 3);
        }
        if (c.placement == SetCase::Split) {
            // Split placement leaves a gap wider than those 3 pixels before the last button.
            EXPECT_GT(last->x(), buttonOf(&probe, "noButton")->geometry().right() + 1 + 3);
        }
        probe.hide();

        // A fresh dialog for each button, because execute closes the dialog it ran.
        for (const SetCase::Button& b : c.buttons) {
            MSDialog dialog(nullptr, c.set);
            const char* name = b.name;
            whenDialogShown([name](QWidget* d) { buttonOf(d, name)->click(); });
            EXPECT_EQ(dialog.execute(), b.result) << "set " << c.set << " " << name;
            EXPECT_FALSE(dialog.isVisible());
        }
        MSDialog dialog(nullptr, c.set);
        // Escape answers Cancel in every set, even in DownloadSet, where a click on cancelButton
        // answers Skip.
        whenDialogShown([](QWidget* d) { key(d, Qt::Key_Escape); });
        EXPECT_EQ(dialog.execute(), MSDialog::Cancel) << "set " << c.set << " Escape";
    }
}

TEST(MSDialog, CanCloseFalseKeepsItOpen)
{
    struct Case {
        const char* button;
        int code;
        int result;
    };
    // The close code each button hands to canClose differs from what execute returns: noButton
    // asks with 3 but returns No. Escape asks with 0, the same code as cancelButton.
    for (const Case& c : {Case{"okButton", 1, MSDialog::Yes}, Case{"noButton", 3, MSDialog::No},
                          Case{"cancelButton", 0, MSDialog::Cancel}}) {
        GuardedDialog dialog(MSDialog::YesNoCancelSet);
        const char* name = c.button;
        // The dialog is captured by reference because allow must flip between the vetoed attempts
        // and the last one. The expected log is button code, 0 for Escape, then button code again.
        whenDialogShown([&dialog, name](QWidget* d) {
            buttonOf(d, name)->click();
            key(d, Qt::Key_Escape);
            EXPECT_TRUE(d->isVisible()) << name;
            dialog.allow = true;
            buttonOf(d, name)->click();
        });
        EXPECT_EQ(dialog.execute(), c.result);
        EXPECT_EQ(dialog.asked, (QList<int>{c.code, 0, c.code}));
    }
}

TEST(MSDialog, ModelessCancelClosesOnlyWhenTheReceiverSaysSo)
{
    {
        // With nothing connected to cancel, a click leaves the modeless dialog open and its cancel
        // button enabled again.
        MSDialog dialog(nullptr, MSDialog::OkCancelSet);
        dialog.show();
        dialog.cancelButton()->click();
        EXPECT_TRUE(dialog.isVisible()) << "no receiver answers false";
        EXPECT_TRUE(dialog.cancelButton()->isEnabled());
    }
    for (bool answer : {false, true}) {
        MSDialog dialog(nullptr, MSDialog::OkCancelSet);
        bool disabledMeanwhile = false;
        // The receiver's return value decides the close. It also records that cancelButton is
        // disabled while the receiver runs, which keeps a second click out during the call.
        QObject::connect(&dialog, &MSDialog::cancel, [&] {
            disabledMeanwhile = !dialog.cancelButton()->isEnabled();
            return answer;
        });
        dialog.show();
        dialog.cancelButton()->click();
        EXPECT_TRUE(disabledMeanwhile);
        EXPECT_EQ(dialog.isVisible(), !answer);
        EXPECT_TRUE(dialog.cancelButton()->isEnabled());
        // Whatever the receiver answers, the result reads Cancel afterwards.
        EXPECT_EQ(dialog.result(), MSDialog::Cancel);
    }
}

// The drawn bar is the only title on screen, but window managers' switchers
// and screen readers name the window by its own title.
TEST(MSDialog, TheWindowIsNamedByItsTitle)
{
    MSDialog dialog(nullptr, MSDialog::OkCancelSet);
    dialog.setTitle(QStringLiteral("Create image"));
    dialog.show();
    EXPECT_EQ(dialog.title(), QStringLiteral("Create image"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Create image"));
    // The title is copied to the widget's and the native window's titles, since only these reach
    // window switchers and screen readers.
    EXPECT_EQ(dialog.windowHandle()->title(), QStringLiteral("Create image"));
}

TEST(MSDialog, TitleDragMovesButNeverAboveY5)
{
    MSDialog dialog(nullptr, MSDialog::CloseSet);
    dialog.setTitle(QStringLiteral("Moving"));
    dialog.show();
    const QPoint start = dialog.pos();
    // The start must be low enough that the first 10-pixel move upward cannot touch the y 5 limit.
    ASSERT_GT(start.y(), 30);
    // The grab point is 6 pixels down, inside the title band. Each later position is the grab
    // point plus an offset, and the dialog follows by that offset.
    const QPoint grab = dialog.mapToGlobal(QPoint(40, 6));
    sendMouseAt(&dialog, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    sendMouseAt(&dialog, QEvent::MouseMove, grab + QPoint(25, -10), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), start + QPoint(25, -10));
    // A step that would put the top at y 4 is refused; y 5 is fine.
    const QPoint at = dialog.pos();
    // If the dialog sits at y 50, this offset is (3, -46) and would put its top at y 4. The move
    // is refused whole, so x does not change either.
    sendMouseAt(&dialog, QEvent::MouseMove, grab + QPoint(25, -10) + QPoint(3, 4 - at.y()), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), at);
    // The offset (3, -45) lands the top exactly on y 5, which is allowed, so x moves by 3 as well.
    sendMouseAt(&dialog, QEvent::MouseMove, grab + QPoint(25, -10) + QPoint(3, 5 - at.y()), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), QPoint(at.x() + 3, 5));
    sendMouseAt(&dialog, QEvent::MouseButtonRelease, grab, Qt::LeftButton, Qt::NoButton);
    // Below the title band nothing drags.
    const QPoint body = dialog.mapToGlobal(QPoint(40, dialog.height() - 10));
    sendMouseAt(&dialog, QEvent::MouseButtonPress, body, Qt::LeftButton, Qt::LeftButton);
    sendMouseAt(&dialog, QEvent::MouseMove, body + QPoint(30, 30), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(dialog.pos(), QPoint(at.x() + 3, 5));
}

TEST(MSDialog, ShownCentredOverItsParentDialogOrTheScreen)
{
    MSDialog parent(nullptr, MSDialog::OkCancelSet);
    parent.show();
    parent.move(40, 60);
    MSDialog child(&parent, MSDialog::CloseSet);
    child.show();
    // The child is centred on its parent dialog, within one pixel for rounding.
    EXPECT_LE(std::abs(child.geometry().center().x() - parent.geometry().center().x()), 1);
    EXPECT_LE(std::abs(child.geometry().center().y() - parent.geometry().center().y()), 1);
    // The smallest size the layout allows, with rounded corners.
    EXPECT_EQ(child.size(), child.minimumSizeHint().expandedTo(child.minimumSize()));
    // Point (0, 0) is cut off by the rounded corner of the mask.
    EXPECT_FALSE(child.mask().contains(QPoint(0, 0)));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The parentless parent stays within 400 pixels of the available area's centre horizontally.
    EXPECT_LE(std::abs(parent.geometry().center().x() - area.center().x()), 400);
}

// A dialog kept and shown again looks as it did at its first showing, the
// pointer elsewhere, also after a click on a bar button closed it: that button
// neither stays lit as hovered nor keeps the focus the click gave it.
TEST(MSDialog, ShownAgainAfterAClickOnItsBarItLooksAsAtFirst)
{
    QWidget owner;
    // The owner covers the available area less 20 pixels on each side, so the pointer rests over
    // it rather than over another window when the dialog goes.
    owner.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(20, 20, -20, -20));
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    struct Case {
        int set;
        const char* clicked;
    };
    for (const Case& c : {Case{MSDialog::OkCancelSet, "cancelButton"}, Case{MSDialog::OkCancelSet, "okButton"},
                          Case{MSDialog::YesNoCancelSet, "noButton"}}) {
        SCOPED_TRACE(c.clicked);
        MSDialog dialog(&owner, c.set);
        dialog.contentWidget()->setFixedSize(285, 40);
        const BarLooks looks =
            clickToCloseAndShowAgain(owner, buttonOf(&dialog, c.clicked), [&] { dialog.execute(); });
        // Lit shows in the pixels, or the comparison below could tell nothing.
        EXPECT_NE(looks.hovered, looks.first);
        EXPECT_EQ(looks.again, looks.first) << "painted otherwise than at its first showing";
        // Return answers with the first button again, not with the one clicked.
        whenDialogShown([](QWidget* d) { QTest::keyClick(d, Qt::Key_Return); });
        // Return answers with the set's first button, OK or Yes, not with the button clicked
        // before.
        EXPECT_EQ(dialog.execute(), c.set == MSDialog::OkCancelSet ? int(MSDialog::OK) : int(MSDialog::Yes));
    }
}

TEST(MessageBox, HelpersReturnTheResultAndQuestionsIgnoreEscape)
{
    whenDialogShown([](QWidget* box) {
        key(box, Qt::Key_Escape);
        // question ignores Escape and stays open until a button is clicked.
        EXPECT_TRUE(box->isVisible());
        buttonOf(box, "noButton")->click();
    });
    EXPECT_EQ(MessageBox::question(nullptr, QStringLiteral("Save"), QStringLiteral("Save the image?"), MSDialog::YesNoSet),
              MSDialog::No);
    whenDialogShown([](QWidget* box) { buttonOf(box, "okButton")->click(); });
    EXPECT_EQ(MessageBox::question(nullptr, QStringLiteral("Save"), QStringLiteral("Save the image?"), MSDialog::YesNoSet),
              MSDialog::Yes);
    whenDialogShown([](QWidget* box) {
        EXPECT_EQ(static_cast<MSDialog*>(box)->title(), QStringLiteral("Saving image"));
        EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("message"))->text(), QStringLiteral("Error saving image."));
        // error with CloseSet hides okButton, and unlike question it accepts Escape, answering
        // Cancel.
        EXPECT_FALSE(buttonOf(box, "okButton")->isVisible());
        key(box, Qt::Key_Escape);
    });
    EXPECT_EQ(MessageBox::error(nullptr, QStringLiteral("Saving image"), QStringLiteral("Error saving image."),
                                MSDialog::CloseSet),
              MSDialog::Cancel);
    whenDialogShown([](QWidget* box) { buttonOf(box, "cancelButton")->click(); });
    EXPECT_EQ(MessageBox::information(nullptr, QStringLiteral("Info"), QStringLiteral("Done."), MSDialog::CloseSet),
              MSDialog::Cancel);
}

TEST(MessageBox, ShortTextKeepsTheFixedAreaAndShowsAsTyped)
{
    MessageBox box(nullptr, QStringLiteral("Preset"), QStringLiteral("Remove <b>Night</b> & co?"),
                   QStringLiteral(":/MainWindow/Resources/Question_32.png"), MSDialog::YesNoSet);
    // A short message keeps the fixed 285 × 62 content area. The text is shown as plain text, so
    // the markup and ampersand appear exactly as given.
    EXPECT_EQ(box.contentWidget()->size(), QSize(285, 62));
    EXPECT_EQ(box.messageLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(box.messageLabel()->text(), QStringLiteral("Remove <b>Night</b> & co?"));
    const QLabel* image = box.findChild<QLabel*>(QStringLiteral("image"));
    EXPECT_EQ(image->pixmap(Qt::ReturnByValue).size(), QSize(32, 32));
}

// A long text keeps the width and grows the box; an unbroken path wraps
// anywhere; past the screen's height the text scrolls.
TEST(MessageBox, LongTextsGrowTheBoxThenScroll)
{
    // 180 unbroken characters, far wider than the 285-pixel area, so the path must wrap inside a
    // word.
    const QString path = QStringLiteral("/home/someone/Pictures/") + QString(180, QLatin1Char('x'))
                         + QStringLiteral("/series_0001_exposure_plus_two.tif");
    MessageBox grown(nullptr, QStringLiteral("Load images"), QStringLiteral("Cannot read ") + path,
                     QStringLiteral(":/MainWindow/Resources/Error_32.png"), MSDialog::CloseSet);
    grown.show();
    EXPECT_EQ(grown.contentWidget()->width(), 285);
    EXPECT_GT(grown.contentWidget()->height(), 62);
    QLabel* message = grown.messageLabel();
    // The label stays inside the fixed width and is tall enough for its wrapped height, and no
    // scroll area is needed yet.
    EXPECT_LE(message->geometry().right(), grown.contentWidget()->width());
    EXPECT_LE(message->heightForWidth(message->width()), message->height());
    EXPECT_FALSE(grown.findChild<QScrollArea*>());
    // What shows reads as the text once the break marks are taken out.
    EXPECT_EQ(message->text().remove(QChar(0x200B)), QStringLiteral("Cannot read ") + path);

    QString endless;
    // 400 sentences grow the box past the screen's height. The width stays 285, the box is capped
    // at the available height and a scroll area appears.
    for (int i = 0; i < 400; ++i)
        endless += QStringLiteral("Line %1 of a very long report. ").arg(i);
    MessageBox scrolled(nullptr, QStringLiteral("Report"), endless, QStringLiteral(":/MainWindow/Resources/Information_32.png"),
                        MSDialog::CloseSet);
    scrolled.show();
    EXPECT_EQ(scrolled.contentWidget()->width(), 285);
    EXPECT_LE(scrolled.height(), QGuiApplication::primaryScreen()->availableGeometry().height());
    EXPECT_TRUE(scrolled.findChild<QScrollArea*>());
}

TEST(TextDialog, OkFollowsTheTextAndTheTextIsSelected)
{
    {
        TextDialog dialog(nullptr, QStringLiteral("New preset"), QString());
        // OK is enabled only while the line edit holds text; clearing it disables OK again.
        EXPECT_FALSE(dialog.okButton()->isEnabled());
        whenDialogShown([&dialog](QWidget*) {
            QTest::keyClicks(dialog.lineEdit(), QStringLiteral("Dusk"));
            EXPECT_TRUE(dialog.okButton()->isEnabled());
            dialog.lineEdit()->clear();
            EXPECT_FALSE(dialog.okButton()->isEnabled());
            QTest::keyClicks(dialog.lineEdit(), QStringLiteral("Dawn"));
            dialog.okButton()->click();
        });
        EXPECT_EQ(dialog.execute(), MSDialog::OK);
        EXPECT_EQ(dialog.text(), QStringLiteral("Dawn"));
    }
    {
        TextDialog dialog(nullptr, QStringLiteral("Rename preset"), QStringLiteral("Landscape 2"));
        EXPECT_TRUE(dialog.okButton()->isEnabled());
        whenDialogShown([&dialog](QWidget* d) {
            // An initial name starts selected and focused, so typing replaces it.
            EXPECT_EQ(dialog.lineEdit()->selectedText(), QStringLiteral("Landscape 2"));
            EXPECT_EQ(dialog.focusWidget(), dialog.lineEdit());
            key(d, Qt::Key_Escape);
        });
        EXPECT_EQ(dialog.execute(), MSDialog::Cancel);
    }
    // An empty but not null text offers no name either.
    TextDialog empty(nullptr, QStringLiteral("Name"), QStringLiteral(""));
    EXPECT_FALSE(empty.okButton()->isEnabled());
}
