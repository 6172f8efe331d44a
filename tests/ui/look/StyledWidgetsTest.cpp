#include "GuiTestSupport.h"
#include "OpenComboList.h"

#include "ui/look/ComboBox.h"
#include "ui/look/LineEdit.h"
#include "ui/look/PushButton.h"
#include "ui/look/SpinBox.h"
#include "ui/look/StylePalette.h"

#include <QApplication>
#include <QListView>
#include <QPainter>
#include <QLabel>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// One entry field between two plain ones, in an active window.
struct FieldForm {
    QWidget window;
    QLineEdit* before;
    QWidget* field;
    QLineEdit* after;
    std::function<QLineEdit*()> edit;   // the line edit that holds the text
    std::function<QString()> fullText;  // what "all selected" selects

    void activate()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

struct FieldKind {
    const char* name;
    std::function<void(FieldForm&)> make;
    // The signals Return and Enter must still emit, counted by spies.
    std::vector<const char*> baseSignals;
};

std::unique_ptr<FieldForm> makeForm(const FieldKind& kind)
{
    auto form = std::make_unique<FieldForm>();
    auto* layout = new QVBoxLayout(&form->window);
    form->before = new QLineEdit(QStringLiteral("before"));
    layout->addWidget(form->before);
    kind.make(*form);
    layout->addWidget(form->field);
    form->after = new QLineEdit(QStringLiteral("after"));
    layout->addWidget(form->after);
    return form;
}

const std::vector<FieldKind>& fieldKinds()
{
    static const std::vector<FieldKind> kinds = {
        {"LineEdit",
         [](FieldForm& form) {
             auto* edit = new LineEdit;
             edit->setText(QStringLiteral("1234.5 mm"));
             form.field = edit;
             form.edit = [edit] { return edit; };
             form.fullText = [edit] { return edit->text(); };
         },
         {SIGNAL(returnPressed()), SIGNAL(editingFinished())}},
        {"SpinBox",
         [](FieldForm& form) {
             auto* box = new SpinBox;
             box->setRange(0, 5000);
             box->setValue(1234);
             box->setSuffix(QStringLiteral(" px"));
             form.field = box;
             form.edit = [box] { return box->findChild<QLineEdit*>(); };
             form.fullText = [box] { return box->cleanText(); };
         },
         {SIGNAL(editingFinished())}},
    };
    return kinds;
}

bool allSelected(FieldForm& form)
{
    return form.edit()->selectedText() == form.fullText();
}

} // namespace

TEST(StyledFields, FocusByTabOrClickSelectsAllAndLeavingClearsIt)
{
    for (const FieldKind& kind : fieldKinds()) {
        SCOPED_TRACE(kind.name);
        auto form = makeForm(kind);
        form->activate();

        form->before->setFocus();
        QTest::keyClick(form->before, Qt::Key_Tab);
        ASSERT_TRUE(form->field->hasFocus());
        EXPECT_TRUE(spinUntil([&] { return allSelected(*form); }, 2000));

        QTest::keyClick(form->field, Qt::Key_Tab);
        ASSERT_TRUE(form->after->hasFocus());
        EXPECT_TRUE(spinUntil([&] { return !form->edit()->hasSelectedText(); }, 2000));

        // A click places the cursor first; the deferred call selects after it.
        QTest::mouseClick(form->edit(), Qt::LeftButton, Qt::NoModifier, QPoint(5, form->edit()->height() / 2));
        ASSERT_TRUE(form->field->hasFocus());
        EXPECT_TRUE(spinUntil([&] { return allSelected(*form); }, 2000));
        form->after->setFocus();
        EXPECT_TRUE(spinUntil([&] { return !form->edit()->hasSelectedText(); }, 2000));
    }
}

// A key that comes with the focus (an editing row hands its number field the
// first key of a typed number) is kept when the deferred selection runs, so
// the next key adds to it.
TEST(StyledFields, KeysTypedAsTheFocusComesAreKept)
{
    for (const FieldKind& kind : fieldKinds()) {
        SCOPED_TRACE(kind.name);
        auto form = makeForm(kind);
        form->activate();
        form->edit()->selectAll();
        form->field->setFocus(Qt::OtherFocusReason);
        for (Qt::Key key : {Qt::Key_2, Qt::Key_5}) {
            QTest::keyClick(form->field, key);
            spinFor(30);
        }
        EXPECT_EQ(form->fullText(), QStringLiteral("25"));
    }
}

TEST(StyledFields, ReturnAndEnterEmitTheBaseSignalsAndMoveTheFocusOn)
{
    for (const FieldKind& kind : fieldKinds()) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            SCOPED_TRACE(testing::Message() << kind.name << " key " << key);
            // Where the focus was at the first emission: the base class
            // emits editingFinished again when the focus leaves. Declared
            // before the form, which still emits while it is destroyed.
            int emissions = 0;
            bool focusWasHereAtSignal = false;
            auto form = makeForm(kind);
            form->activate();
            form->field->setFocus();
            ASSERT_TRUE(spinUntil([&] { return allSelected(*form); }, 2000));

            std::vector<std::unique_ptr<QSignalSpy>> spies;
            for (const char* signal : kind.baseSignals)
                spies.push_back(std::make_unique<QSignalSpy>(form->field, signal));
            auto* spin = qobject_cast<QSpinBox*>(form->field);
            std::unique_ptr<QSignalSpy> values;
            if (spin) {
                // Committed at Return, not while typing.
                spin->setKeyboardTracking(false);
                values = std::make_unique<QSignalSpy>(spin, qOverload<int>(&QSpinBox::valueChanged));
                QObject::connect(spin, &QSpinBox::editingFinished, [&] {
                    if (emissions++ == 0)
                        focusWasHereAtSignal = spin->hasFocus();
                });
            } else {
                auto* edit = qobject_cast<QLineEdit*>(form->field);
                QObject::connect(edit, &QLineEdit::returnPressed, [&, edit] {
                    if (emissions++ == 0)
                        focusWasHereAtSignal = edit->hasFocus();
                });
            }
            QTest::keyClicks(form->edit(), QStringLiteral("77"));
            QTest::keyClick(form->edit(), key);

            for (auto& spy : spies)
                EXPECT_GE(spy->count(), 1) << spy->signal().constData();
            EXPECT_TRUE(focusWasHereAtSignal);
            EXPECT_TRUE(form->after->hasFocus());
            if (spin) {
                EXPECT_EQ(spin->value(), 77);
                ASSERT_EQ(values->count(), 1);
                EXPECT_EQ(values->at(0).at(0).toInt(), 77);
            } else {
                EXPECT_EQ(form->edit()->text(), "77");
            }
        }
    }
}

TEST(StyledFields, AFieldDestroyedBeforeItsDeferredCallIsLeftAlone)
{
    for (const FieldKind& kind : fieldKinds()) {
        SCOPED_TRACE(kind.name);
        for (bool focusOut : {false, true}) {
            auto form = makeForm(kind);
            form->activate();
            form->field->setFocus();
            if (focusOut) {
                spinUntil([&] { return allSelected(*form); }, 2000);
                form->after->setFocus();
            }
            // The select-all (or deselect) call is queued; the field goes first.
            delete form->field;
            spinFor(50);
            EXPECT_EQ(form->before->selectedText(), QString());
            EXPECT_EQ(form->after->text(), "after");
        }
    }
}

namespace {

// The centre of the icon of a button without text, and a point of the same
// row left of the icon: the background the icon was blended onto.
struct IconProbe {
    QColor icon, background;
};

IconProbe probeIcon(PushButton& button)
{
    const QImage image = button.grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QPoint centre = button.rect().center();
    const int left = centre.x() - button.iconSize().width() / 2 - 3;
    return {image.pixelColor(centre * ratio), image.pixelColor(QPoint(left, centre.y()) * ratio)};
}

// The alpha of white that turns the background into the probed colour.
int blendedWhiteAlpha(const IconProbe& p)
{
    const int channels[3][2] = {{p.icon.red(), p.background.red()},
                                {p.icon.green(), p.background.green()},
                                {p.icon.blue(), p.background.blue()}};
    double sum = 0;
    for (const auto& c : channels)
        sum += 255.0 * (c[0] - c[1]) / (255 - c[1]);
    return int(sum / 3 + 0.5);
}

} // namespace

namespace {

// A button in an active window with a field beside it, hovered the way the
// user hovers it: the pointer moves over it.
struct ButtonForm {
    QWidget window;
    QLineEdit* other = new QLineEdit;
    PushButton* button = new PushButton;

    ButtonForm()
    {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(other);
        layout->addWidget(button);
        button->setMinimumSize(90, 28);
    }
    void activate()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    void hover(bool over)
    {
        if (over)
            QTest::mouseMove(button, button->rect().center());
        else
            QTest::mouseMove(&window, QPoint(1, 1));
        QApplication::processEvents();
        ASSERT_EQ(button->underMouse(), over);
    }
};

} // namespace

TEST(PushButton, IconsTakeTheWhiteOfDisabledNormalAndHoveredText)
{
    QImage square(16, 16, QImage::Format_ARGB32);
    square.fill(Qt::black);
    struct Case {
        const char* state;
        bool enabled, hovered;
        int alpha;
    };
    const Case cases[] = {{"disabled", false, false, 50}, {"normal", true, false, 170}, {"hovered", true, true, 210}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ButtonForm form;
        form.button->setIcon(QIcon(QPixmap::fromImage(square)));
        form.button->setIconSize(QSize(16, 16));
        form.button->setEnabled(c.enabled);
        form.activate();
        form.hover(c.hovered);
        EXPECT_NEAR(blendedWhiteAlpha(probeIcon(*form.button)), c.alpha, 3);
    }
}

TEST(PushButton, TheFocusRingShowsWhenFocusedAndNotHovered)
{
    ButtonForm form;
    form.button->setText(QStringLiteral("Apply"));
    form.activate();
    PushButton* button = form.button;

    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = button->rect();
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    // The ring's left edge, half-way down.
    const QPoint ringPoint(contents.left() - 7, button->height() / 2);

    const auto pixelAtRing = [&](bool focused, bool hovered) {
        if (focused)
            button->setFocus();
        else
            form.other->setFocus();
        form.hover(hovered);
        const QImage image = button->grab().toImage();
        return image.pixelColor(ringPoint * image.devicePixelRatio());
    };
    const QColor plain = pixelAtRing(false, false);
    const QColor ring = pixelAtRing(true, false);
    const QColor hoveredFocused = pixelAtRing(true, true);
    const QColor hovered = pixelAtRing(false, true);
    EXPECT_NE(ring, plain);
    // The ring is the accent gradient of a hovered push button.
    const QColor accent = StylePalette::instance().lightHoverPushButton();
    EXPECT_NEAR(ring.hsvHue(), accent.hsvHue(), 12);
    EXPECT_EQ(hoveredFocused, hovered);

    button->setFocusPolicy(Qt::NoFocus);
    EXPECT_EQ(pixelAtRing(true, false), plain);
}

TEST(ComboBox, ListItemsStandOnePixelApart)
{
    ComboBox combo;
    auto* list = qobject_cast<QListView*>(combo.view());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->spacing(), 1);
}

namespace {

// A combo box alone in a window at `at` on the screen.
struct ComboWindow {
    QWidget window;
    ComboBox* combo = new ComboBox(&window);

    ComboWindow(const QStringList& entries, int width, const QPoint& at = QPoint(40, 40), bool editable = false)
    {
        combo->setEditable(editable);
        combo->addItems(entries);
        combo->setGeometry(4, 4, width, combo->sizeHint().height());
        window.resize(width + 8, combo->height() + 8);
        window.move(at);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

const QStringList kOutputFormats = {"JPEG", "TIFF-8", "TIFF-16", "VUO", "VUO & JPEG", "VUO & TIFF-8", "VUO & TIFF-16"};

struct ListCase {
    const char* name;
    QStringList entries;
    int boxWidth;
    bool editable;
};

std::vector<ListCase> listCases()
{
    QStringList many;
    for (int i = 1; i <= 30; ++i)
        many.append(QString::number(i));
    many.append(QStringLiteral("One entry far longer than the others"));
    std::vector<ListCase> cases = {
        {"output formats in a narrow box", kOutputFormats, 60, false},
        {"more entries than the list shows at once", many, 50, false},
        // An editable box lists its entries in a plain list with a scroll bar.
        {"an editable box with a scroll bar", many, 50, true},
    };
    // Ampersands, which the entries draw escaped, and widths a fraction of a
    // pixel apart.
    for (int k = 0; k < 8; ++k) {
        cases.push_back({"VUO & TIFF-16 and thin letters", {"JPEG", "VUO & TIFF-16" + QString(k, QLatin1Char('i'))}, 40, false});
        cases.push_back({"two ampersands and dots", {"Dark && Light & Mid" + QString(k, QLatin1Char('.')), "A"}, 40, false});
    }
    return cases;
}

// Each case's entries as its open list draws them, one line per case.
QString drawnListCases()
{
    QStringList lines;
    for (const ListCase& c : listCases()) {
        ComboWindow form(c.entries, c.boxWidth, QPoint(40, 40), c.editable);
        form.combo->showPopup();
        if (!QTest::qWaitForWindowExposed(form.combo->view()->window()))
            return QStringLiteral("the list did not open");
        lines.append(drawnEntryTexts(form.combo).join(QLatin1Char('|')));
        form.combo->hidePopup();
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TEST(ComboBox, TheOpenListShowsEveryEntryWhole)
{
    for (const ListCase& c : listCases()) {
        ComboWindow form(c.entries, c.boxWidth, QPoint(40, 40), c.editable);
        expectOpenListWhole(form.combo, QLatin1String(c.name));
    }
    // A list that fits the box keeps the box's width.
    ComboWindow narrow({"1", "2"}, 150);
    narrow.combo->showPopup();
    EXPECT_EQ(narrow.combo->view()->window()->width(), 150);
    narrow.combo->hidePopup();
}

GUI_TEST_CHILD(ComboListsDrawn)
{
    QTextStream(stdout) << drawnListCases();
    return 0;
}

TEST(ComboBox, TheOpenListShowsEveryEntryWholeAtPixelRatioTwo)
{
    QTemporaryDir home;
    const GuiTest::ChildResult result =
        GuiTest::runChild(QStringLiteral("ComboListsDrawn"), home.path(), {QStringLiteral("QT_SCALE_FACTOR=2")});
    ASSERT_EQ(result.exitCode, 0);
    QStringList expected;
    for (const ListCase& c : listCases())
        expected.append(c.entries.join(QLatin1Char('|')));
    EXPECT_EQ(result.output.split(QLatin1Char('\n')), expected);
}

TEST(ComboBox, TheWidenedListStaysOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A box at the right edge: its list moves left rather than off the screen.
    ComboWindow atEdge(kOutputFormats, 50, QPoint(screen.right() - 60, 40));
    expectOpenListWhole(atEdge.combo, QStringLiteral("a box at the right edge"));

    // An entry wider than the screen: the list is as wide as the screen, no wider.
    ComboWindow tooLong({QString(400, QLatin1Char('W')), "short"}, 50);
    tooLong.combo->showPopup();
    const QWidget* popup = tooLong.combo->view()->window();
    EXPECT_TRUE(screen.contains(popup->frameGeometry()));
    EXPECT_EQ(popup->frameGeometry().width(), screen.width());
    tooLong.combo->hidePopup();
}

namespace {

// The first row, from the top, holding a light text pixel.
int firstTextRow(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x)
            if (qGray(image.pixel(x, y)) > 150)
                return y;
    return -1;
}

} // namespace

TEST(Style, ButtonTextsStandOnePixelHigherThanUnderPlainFusion)
{
    QPushButton button(QStringLiteral("Apply"));
    button.resize(90, 26);
    button.ensurePolished();
    const int ours = firstTextRow(button.grab().toImage());

    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    button.setStyle(fusion.get());
    const int fusionRow = firstTextRow(button.grab().toImage());
    ASSERT_GE(ours, 0);
    EXPECT_EQ(ours, fusionRow - 1);

    QLabel label(QStringLiteral("Apply"));
    label.resize(90, 26);
    const int labelRow = firstTextRow(label.grab().toImage());
    label.setStyle(fusion.get());
    EXPECT_EQ(firstTextRow(label.grab().toImage()), labelRow); // labels stay
    button.setStyle(nullptr);
    label.setStyle(nullptr);
}
