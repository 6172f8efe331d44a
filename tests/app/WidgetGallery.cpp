/*
 * Builds a grid with one row per widget family and one column per state, shows it in a real window
 * and grabs it once with nothing hovered and nothing focused. Each Family gives the row's cell
 * maker and tells where the pointer goes and which widget takes the focus. The hovered column is
 * then visited cell by cell: the pointer moves there, and a fresh grab of that cell is pasted over
 * the base picture. The focused column is visited the same way with the focus. Separate extras are
 * built, grabbed and captioned one at a time, then placed to the right of the grid in device
 * pixels.
 */
#include "WidgetGallery.h"

#include "app/StatusBarPanel.h"
#include "ui/look/ComboBox.h"
#include "ui/look/LineEdit.h"
#include "ui/look/PushButton.h"
#include "ui/look/SpinBox.h"
#include "ui/look/StylePalette.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QScreen>
#include <QDockWidget>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <vector>

namespace {

// Column values index columnNames and the cells table; grid column c + 1 holds column c, since
// column 0 holds the row names. ColumnCount must stay last, because it counts the states.
enum Column { Normal, Hovered, Checked, Disabled, Focused, ColumnCount };
const char* const columnNames[ColumnCount] = {"normal", "hovered", "checked / pressed", "disabled", "focused"};

// One family: builds the cell of a column and names where the pointer goes
// for the hovered column and which widget takes the focus.
struct Family {
    const char* name;
    std::function<QWidget*(Column)> make;
    // The default hovers the cell itself; families whose visible part is a child widget return
    // that child, and hoverPoint then receives the child.
    std::function<QWidget*(QWidget*)> hoverTarget = [](QWidget* w) { return w; };
    // Given in the coordinates of the widget that hoverTarget returned.
    std::function<QPoint(QWidget*)> hoverPoint = [](QWidget* w) { return w->rect().center(); };
    std::function<QWidget*(QWidget*)> focusTarget = [](QWidget* w) { return w; };
    // When false, the focused column gets a placeholder label and the focus pass skips the row.
    bool focusable = true;
};

QIcon galleryIcon()
{
    return QIcon(QStringLiteral(":/Style/QDockWidget/float.png"));
}

// Stands in the focused column for families that cannot show focus.
QWidget* placeholder()
{
    auto* label = new QLabel(QStringLiteral("-"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Every maker tests only Checked and Disabled, so the hovered and focused cells start out like the
// normal one; their state comes from the pointer and the focus given later.
QWidget* pushButton(Column c)
{
    auto* button = new PushButton;
    button->setText(QStringLiteral("Apply"));
    button->setIcon(galleryIcon());
    button->setIconSize(QSize(10, 10));
    if (c == Checked) {
        button->setCheckable(true);
        button->setChecked(true);
    }
    button->setEnabled(c != Disabled);
    return button;
}

// A plain QPushButton with an object name for the style sheet; its third column shows the pressed
// look through setDown, not a checked state.
QWidget* opacityButton(Column c)
{
    auto* button = new QPushButton(QStringLiteral("100%"));
    button->setObjectName(QStringLiteral("opacityButton"));
    button->setDown(c == Checked);
    button->setEnabled(c != Disabled);
    return button;
}

// The window's fixed height matches the tool bar's size hint, so the empty central widget adds no
// height. Only the first action changes with the column.
QWidget* toolBarRow(Column c)
{
    // A main window around the tool bar: only there it shows its handle.
    auto* window = new QMainWindow;
    auto* bar = new QToolBar(window);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QAction* first = bar->addAction(QStringLiteral("Open"));
    bar->addSeparator();
    bar->addAction(QStringLiteral("Save"));
    window->addToolBar(bar);
    window->setCentralWidget(new QWidget);
    window->setFixedHeight(bar->sizeHint().height());
    first->setCheckable(c == Checked);
    first->setChecked(c == Checked);
    first->setEnabled(c != Disabled);
    return window;
}

// WA_StyledBackground lets a plain QWidget paint the background that its object name's style rule
// gives. The tool button is always checkable; only the third column checks it.
QWidget* dockToolBar(Column c)
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("toolBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(2);
    auto* tool = new QToolButton;
    tool->setText(QStringLiteral("Auto"));
    auto* button = new PushButton;
    button->setText(QStringLiteral("Reset"));
    layout->addWidget(tool);
    layout->addWidget(button);
    tool->setCheckable(true);
    tool->setChecked(c == Checked);
    tool->setEnabled(c != Disabled);
    button->setEnabled(c != Disabled);
    return bar;
}

// The disabled cell is also checked, so the grid shows a checked indicator in its disabled look;
// radioButton does the same.
QWidget* checkBox(Column c)
{
    auto* box = new QCheckBox(QStringLiteral("Align"));
    box->setChecked(c == Checked || c == Disabled);
    box->setEnabled(c != Disabled);
    return box;
}

QWidget* radioButton(Column c)
{
    auto* radio = new QRadioButton(QStringLiteral("Brown"));
    radio->setChecked(c == Checked || c == Disabled);
    radio->setEnabled(c != Disabled);
    return radio;
}

// The third column shows the read-only variant rather than a checked state.
QWidget* lineEdit(Column c)
{
    auto* edit = new LineEdit;
    edit->setText(QStringLiteral("IMG_0042-HDR"));
    edit->setReadOnly(c == Checked);
    edit->setEnabled(c != Disabled);
    return edit;
}

QWidget* spinBox(Column c)
{
    auto* box = new SpinBox;
    box->setRange(0, 100);
    // The third column sits at the top of the 0..100 range.
    box->setValue(c == Checked ? 100 : 90);
    box->setEnabled(c != Disabled);
    return box;
}

QWidget* comboBox(Column c)
{
    auto* combo = new ComboBox;
    combo->addItems({QStringLiteral("Adobe RGB"), QStringLiteral("sRGB"), QStringLiteral("ProPhoto RGB")});
    // The third column shows the editable variant.
    combo->setEditable(c == Checked);
    combo->setEnabled(c != Disabled);
    return combo;
}

QWidget* slider(Column c)
{
    auto* s = new QSlider(Qt::Horizontal);
    s->setRange(0, 100);
    s->setValue(c == Checked ? 80 : 40);
    s->setEnabled(c != Disabled);
    return s;
}

QWidget* progressBar(Column c)
{
    auto* bar = new QProgressBar;
    bar->setRange(0, 100);
    bar->setValue(c == Checked ? 100 : 45);
    bar->setEnabled(c != Disabled);
    return bar;
}

QWidget* scrollBar(Column c)
{
    auto* bar = new QScrollBar(Qt::Horizontal);
    bar->setRange(0, 100);
    bar->setPageStep(30);
    bar->setValue(c == Checked ? 70 : 20);
    bar->setEnabled(c != Disabled);
    return bar;
}

// The third column shows the checkable variant, with a check box in the title.
QWidget* groupBox(Column c)
{
    auto* box = new QGroupBox(QStringLiteral("Alignment"));
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(QStringLiteral("Label text")));
    box->setCheckable(c == Checked);
    box->setEnabled(c != Disabled);
    return box;
}

QWidget* tabWidget(Column c)
{
    auto* tabs = new QTabWidget;
    tabs->addTab(new QWidget, QStringLiteral("Basic"));
    tabs->addTab(new QWidget, QStringLiteral("Color"));
    // The third column selects the second tab, so the cell shows a different tab as current.
    tabs->setCurrentIndex(c == Checked ? 1 : 0);
    tabs->setFixedHeight(44);
    tabs->setEnabled(c != Disabled);
    return tabs;
}

QWidget* customFrame(Column c)
{
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("customFrame"));
    auto* layout = new QHBoxLayout(frame);
    layout->addWidget(new QLabel(QStringLiteral("customFrame")));
    frame->setEnabled(c != Disabled);
    return frame;
}

QWidget* listView(Column c)
{
    auto* list = new QListWidget;
    list->addItems({QStringLiteral("Default"), QStringLiteral("Natural"), QStringLiteral("Vivid"),
                    QStringLiteral("Black & white")});
    // Row 1 is current in every column. The third column's object name selects a separate style
    // rule.
    list->setCurrentRow(1);
    if (c == Checked)
        list->setObjectName(QStringLiteral("masksList"));
    list->setFixedHeight(74);
    list->setEnabled(c != Disabled);
    return list;
}

QWidget* textEdit(Column c)
{
    auto* edit = new QTextEdit;
    edit->setPlainText(QStringLiteral("VUO-HDR Wenda\nText edit"));
    if (c == Checked)
        edit->setFrameShape(QFrame::NoFrame);
    edit->setFixedHeight(44);
    edit->setEnabled(c != Disabled);
    return edit;
}

QWidget* menuBar(Column c)
{
    auto* bar = new QMenuBar;
    bar->addMenu(QStringLiteral("File"));
    bar->addMenu(QStringLiteral("Edit"));
    bar->setEnabled(c != Disabled);
    return bar;
}

// The order here is the order of the grid's rows and of the cells table; the extras code uses
// cells[0], the first row pushed here.
std::vector<Family> families()
{
    std::vector<Family> list;
    list.push_back({"PushButton", pushButton});
    list.push_back({"opacityButton", opacityButton});
    Family toolBar{"QToolBar", toolBarRow};
    // The tool bar's QMainWindow is the cell, so the pointer goes to a QToolButton found inside
    // it. The focus pass skips this row.
    toolBar.hoverTarget = [](QWidget* w) { return w->findChild<QToolButton*>(); };
    toolBar.focusable = false;
    list.push_back(toolBar);
    Family dock{"#toolBar", dockToolBar};
    dock.hoverTarget = [](QWidget* w) { return w->findChild<QToolButton*>(); };
    // Hover and focus go to different children: the tool button is hovered and the push button
    // takes the focus.
    dock.focusTarget = [](QWidget* w) { return w->findChild<PushButton*>(); };
    list.push_back(dock);
    Family check{"QCheckBox", checkBox};
    // A point 8 pixels from the left edge and halfway down, not the centre of the 136-pixel-wide
    // cell, which falls on the text or on empty space.
    check.hoverPoint = [](QWidget* w) { return QPoint(8, w->height() / 2); };
    list.push_back(check);
    Family radio{"QRadioButton", radioButton};
    radio.hoverPoint = [](QWidget* w) { return QPoint(8, w->height() / 2); };
    list.push_back(radio);
    list.push_back({"LineEdit", lineEdit});
    Family spin{"SpinBox", spinBox};
    // The upper part of the right edge, where a spin box draws its step buttons, rather than the
    // text.
    spin.hoverPoint = [](QWidget* w) { return QPoint(w->width() - 6, w->height() / 4); };
    list.push_back(spin);
    list.push_back({"ComboBox", comboBox});
    Family s{"QSlider", slider};
    // The value 0..100 is mapped linearly onto the width, less 4 pixels at each end, so the point
    // lies on the handle. With a width of 136 and the hovered cell's value of 40, x = 4 + 128 * 40
    // / 100 = 55.
    s.hoverPoint = [](QWidget* w) {
        auto* sl = static_cast<QSlider*>(w);
        return QPoint(4 + (w->width() - 8) * sl->value() / 100, w->height() / 2);
    };
    list.push_back(s);
    Family progress{"QProgressBar", progressBar};
    progress.focusable = false;
    list.push_back(progress);
    Family scroll{"QScrollBar", scrollBar};
    scroll.hoverPoint = [](QWidget* w) { return QPoint(w->width() - 7, w->height() / 2); };
    scroll.focusable = false;
    list.push_back(scroll);
    Family group{"QGroupBox", groupBox};
    group.focusable = false;
    list.push_back(group);
    Family frame{"customFrame", customFrame};
    frame.focusable = false;
    list.push_back(frame);
    Family tabs{"QTabWidget", tabWidget};
    // The hover target is the tab widget itself, so the centre of the second tab is mapped from
    // the tab bar into the tab widget's coordinates.
    tabs.hoverPoint = [](QWidget* w) {
        auto* bar = w->findChild<QTabBar*>();
        return bar->mapTo(w, bar->tabRect(1).center());
    };
    tabs.focusTarget = [](QWidget* w) { return w->findChild<QTabBar*>(); };
    list.push_back(tabs);
    Family listFamily{"QListView", listView};
    // The viewport is what receives mouse moves in an item view. hoverPoint therefore receives the
    // viewport, reaches the list through parentWidget, and uses visualItemRect, which is already
    // in viewport coordinates. Item 2 is hovered, not the current row 1, so the two looks differ.
    listFamily.hoverTarget = [](QWidget* w) { return static_cast<QListWidget*>(w)->viewport(); };
    listFamily.hoverPoint = [](QWidget* w) {
        auto* l = static_cast<QListWidget*>(w->parentWidget());
        return l->visualItemRect(l->item(2)).center();
    };
    list.push_back(listFamily);
    Family text{"QTextEdit", textEdit};
    list.push_back(text);
    Family menu{"QMenuBar", menuBar};
    // The centre of the second menu's title, taken from the bar's action geometry.
    menu.hoverPoint = [](QWidget* w) {
        auto* bar = static_cast<QMenuBar*>(w);
        return bar->actionGeometry(bar->actions().at(1)).center();
    };
    menu.focusable = false;
    list.push_back(menu);
    return list;
}

void settleGallery()
{
    // Several passes, so that events posted while earlier ones are handled also run.
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    QTest::qWait(20); // deferred select-all calls, hover repaints
}

// The image of a widget at the gallery's pixel ratio, with a caption above.
QImage captioned(const QPixmap& pixmap, const QString& caption)
{
    // The caption is 18 logical pixels tall, and the image is at least 160 logical pixels wide. At
    // ratio 2 with a 120 x 40 device-pixel grab, the image is max(120, 320) x (40 + 36) device
    // pixels.
    const qreal ratio = pixmap.devicePixelRatio();
    const int captionHeight = 18;
    QImage image(QSize(std::max(pixmap.width(), int(160 * ratio)), pixmap.height() + int(captionHeight * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(StylePalette::instance().window());
    QPainter painter(&image);
    painter.setPen(StylePalette::instance().coloredText());
    painter.setFont(QApplication::font());
    // The text rectangle is in logical pixels, because the image carries the ratio; that is why
    // its width is divided by the ratio.
    painter.drawText(QRect(0, 0, int(image.width() / ratio), captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     caption);
    painter.drawPixmap(QPointF(0, captionHeight), pixmap);
    return image;
}

} // namespace

QImage renderWidgetGallery()
{
    // A stack widget: the grid layout reparents every cell to it, so all cells die with it when
    // the function returns.
    QWidget window;
    window.setWindowTitle(QStringLiteral("Widget gallery"));
    window.setAttribute(Qt::WA_StyledBackground);
    window.setAutoFillBackground(true);
    auto* grid = new QGridLayout(&window);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    for (int c = 0; c < ColumnCount; ++c) {
        auto* header = new QLabel(QString::fromLatin1(columnNames[c]));
        grid->addWidget(header, 0, c + 1);
    }

    const std::vector<Family> rows = families();
    // Parallel to rows. Cells are pushed in column order, so cells[r][c] is the cell of Column c.
    std::vector<std::vector<QWidget*>> cells(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        grid->addWidget(new QLabel(QString::fromLatin1(rows[r].name)), int(r) + 1, 0);
        for (int c = 0; c < ColumnCount; ++c) {
            // Every family except the non-focusable ones in the focused column gets a cell from
            // its maker.
            QWidget* cell = (c == Focused && !rows[r].focusable) ? placeholder() : rows[r].make(Column(c));
            // One fixed width for all cells, so the columns line up whatever each widget would ask
            // for.
            cell->setFixedWidth(136);
            grid->addWidget(cell, int(r) + 1, c + 1);
            cells[r].push_back(cell);
        }
    }

    // The size the grid asks for, also where that is more than 2/3 of the
    // screen (the ratio-2 run's screen is 960 x 600 logical pixels).
    window.resize(window.sizeHint());
    // The window goes to the top-left corner, far from the pointer, which is parked at the
    // bottom-right of the screen.
    window.move(0, 0);
    // The real pointer away from every window: hovering is given by the test.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        QCursor::setPos(screen->geometry().bottomRight());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        qWarning("gallery window not exposed");
    // Without a window manager, activation is ours to give.
    QApplication::setActiveWindow(&window);
    // Nothing hovered and nothing focused for the plain picture.
    window.setFocusPolicy(Qt::StrongFocus);
    // The window itself holds the focus, so no cell shows a focus look in the base grab.
    window.setFocus();
    // The top-left corner of the window lies outside every cell, so nothing is hovered.
    QTest::mouseMove(&window, QPoint(2, 2));
    settleGallery();

    // Read only after show, when the window's screen is known; it is used later for the gap
    // between the images.
    const qreal ratio = window.devicePixelRatioF();
    // The image keeps the grab's pixel ratio until the end, so the painter below works in logical
    // coordinates.
    QImage base = window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&base);
    // The cell's rectangle is grabbed with 2 extra pixels on each side, so a focus frame or hover
    // glow drawn just outside the widget is caught too. It is drawn at the same place in the base.
    const auto paste = [&](QWidget* cell) {
        const QRect rect(cell->mapTo(&window, QPoint(0, 0)), cell->size());
        const QPixmap part = window.grab(rect.adjusted(-2, -2, 2, 2));
        painter.drawPixmap(QPointF(rect.topLeft() - QPoint(2, 2)), part);
    };

    // Hovered: the pointer over each cell of the column in turn.
    for (size_t r = 0; r < rows.size(); ++r) {
        QWidget* cell = cells[r][Hovered];
        // Each cell is pasted right after its own hover, so moving on to the next cell cannot
        // change a picture already taken.
        QWidget* target = rows[r].hoverTarget(cell);
        // Twice: some widgets take the first move as entering only.
        const QPoint point = rows[r].hoverPoint(target);
        QTest::mouseMove(target, point - QPoint(1, 0));
        QTest::mouseMove(target, point);
        settleGallery();
        // Delivered directly as well: at a pixel ratio of 2 the menu bar
        // misses the pointer's move on X.
        QMouseEvent move(QEvent::MouseMove, point, target->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(target, &move);
        settleGallery();
        paste(cell);
    }
    // The pointer goes back to the corner, so no cell stays hovered while the focused column is
    // grabbed.
    QTest::mouseMove(&window, QPoint(2, 2));
    settleGallery();
    // Focused: each cell of the column takes the focus in turn.
    for (size_t r = 0; r < rows.size(); ++r) {
        if (!rows[r].focusable)
            continue;
        QWidget* cell = cells[r][Focused];
        // TabFocusReason gives keyboard-focus behaviour; for example, a line edit selects all its
        // text, which settleGallery then waits for.
        rows[r].focusTarget(cell)->setFocus(Qt::TabFocusReason);
        settleGallery();
        paste(cell);
    }
    // Ended here, because base is used as a source when the final image is drawn.
    painter.end();

    // Beside the grid: an open combo list, an open menu, a scroll area and the status bar.
    std::vector<QImage> extras;
    {
        // Each extra lives in its own block, so it is destroyed before the next one is shown. The
        // combo box is a child of the gallery window, placed over the first row's normal cell.
        ComboBox combo(&window);
        combo.addItems({QStringLiteral("JPEG"), QStringLiteral("TIFF 8-bit"), QStringLiteral("TIFF 16-bit"),
                        QStringLiteral("Project")});
        combo.setGeometry(QRect(cells[0][Normal]->mapTo(&window, QPoint(0, 0)), QSize(160, 22)));
        combo.show();
        combo.showPopup();
        settleGallery();
        // The open list is a separate popup window; its grab is taken, not the combo box's.
        QWidget* popup = combo.view()->window();
        const QRect second = combo.view()->visualRect(combo.model()->index(1, 0));
        // The pointer rests on the second entry, so the grab shows a hovered row.
        QTest::mouseMove(combo.view()->viewport(), second.center());
        settleGallery();
        extras.push_back(captioned(popup->grab(), QStringLiteral("Open combo list")));
        combo.hidePopup();
    }
    {
        QMenu menu;
        menu.addAction(QStringLiteral("Open..."));
        QAction* checked = menu.addAction(QStringLiteral("Show histogram"));
        checked->setCheckable(true);
        checked->setChecked(true);
        menu.addSeparator();
        menu.addAction(QStringLiteral("Save As..."))->setEnabled(false);
        menu.addMenu(QStringLiteral("Recent files"))->addAction(QStringLiteral("room.vuox"));
        // The menu shows a checked item, a separator, a disabled item and a submenu. Making the
        // first action active draws its highlight without moving the pointer.
        menu.popup(window.mapToGlobal(QPoint(20, 20)));
        settleGallery();
        menu.setActiveAction(menu.actions().at(0));
        settleGallery();
        extras.push_back(captioned(menu.grab(), QStringLiteral("Open menu")));
        menu.hide();
    }
    {
        QScrollArea area;
        auto* content = new QLabel(QStringLiteral("Scroll area with both scroll bars"));
        // The content is larger than the 200 x 120 area in both directions, so both scroll bars
        // appear.
        content->setMinimumSize(400, 300);
        content->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        content->setMargin(6);
        area.setWidget(content);
        area.resize(200, 120);
        area.show();
        settleGallery();
        extras.push_back(captioned(area.grab(), QStringLiteral("QScrollArea")));
    }
    {
        // A dock with Qt's own title bar (close and float images) beside a
        // tool bar too narrow for its buttons (extension arrow).
        QMainWindow frame;
        auto* bar = new QToolBar(&frame);
        for (const char* name : {"Open", "Save", "Undo", "Redo", "Batch", "Options"})
            bar->addAction(QString::fromLatin1(name));
        frame.addToolBar(bar);
        auto* dock = new QDockWidget(QStringLiteral("History"), &frame);
        auto* list = new QListWidget;
        list->addItems({QStringLiteral("Create image"), QStringLiteral("Brightness: 12")});
        dock->setWidget(list);
        // Closable and floatable but not movable: the title bar shows close and float buttons.
        dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetFloatable);
        frame.addDockWidget(Qt::LeftDockWidgetArea, dock);
        auto* central = new QLabel(QStringLiteral("Main window"));
        central->setAlignment(Qt::AlignCenter);
        frame.setCentralWidget(central);
        frame.resize(230, 130);
        frame.show();
        settleGallery();
        extras.push_back(captioned(frame.grab(), QStringLiteral("QDockWidget, tool bar extension")));
    }
    {
        QMainWindow frame;
        auto* panel = new StatusBarPanel;
        // The panel is given dimensions, a zoom and a colour, so it shows values. Only the status
        // bar is grabbed, not the frame around it.
        panel->setDimensions(6000, 4000);
        panel->setZoom(0.3333f);
        panel->setColor(QColor(255, 128, 0));
        frame.setCentralWidget(new QWidget);
        frame.statusBar()->addWidget(panel);
        frame.statusBar()->setSizeGripEnabled(true);
        frame.resize(760, 60);
        frame.show();
        settleGallery();
        const QPixmap bar = frame.statusBar()->grab();
        extras.push_back(captioned(bar, QStringLiteral("QStatusBar with StatusBarPanel and QSizeGrip")));
    }

    // The grid on the left, the extras stacked on the right, all in device pixels.
    base.setDevicePixelRatio(1);
    // With ratio 1 everywhere, sizes and drawing positions are in device pixels, so the widths add
    // up exactly.
    for (QImage& e : extras)
        e.setDevicePixelRatio(1);
    int extrasWidth = 0, extrasHeight = 0;
    // The gap is 12 logical pixels, in device pixels: 24 at ratio 2.
    const int gap = int(12 * ratio);
    for (const QImage& e : extras) {
        extrasWidth = std::max(extrasWidth, e.width());
        extrasHeight += e.height() + gap;
    }
    // Two extras 100 and 150 high with a gap of 24 give extrasHeight = 124 + 174 = 298 and a
    // column 322 high. The first extra spans 24..124 and the second 148..298, leaving a final gap
    // of 24.
    QImage result(base.width() + extrasWidth + 2 * gap, std::max(base.height(), extrasHeight + gap),
                  QImage::Format_ARGB32_Premultiplied);
    // Filled with the palette's window colour, so the space not covered by any image matches the
    // background.
    result.fill(StylePalette::instance().window());
    QPainter out(&result);
    out.drawImage(0, 0, base);
    int y = gap;
    for (const QImage& e : extras) {
        out.drawImage(base.width() + gap, y, e);
        y += e.height() + gap;
    }
    out.end();
    return result;
}
