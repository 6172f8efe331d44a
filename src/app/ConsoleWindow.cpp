/*
 * Runs a parsed command line inside this window. start copies the record and posts launch. launch
 * then shows the help text, shows the parse error or the missing-sources message, or sets up the
 * taskbar progress and starts the job. The job reports back through the FrontEnd overrides: write
 * adds its bytes to one buffer and redraws the field, progress scales 0..1 onto the button's
 * 0..1000 range, failed stops the button, and finished records the exit status and schedules the
 * close. Closing hides the window before stopping the job, and the destructor stops it again.
 */
#include "app/ConsoleWindow.h"
#include "ui_ConsoleWindow.h"

#include "image/Dispatcher.h"
#include "ui/look/TaskbarProgress.h"
#include "ui/look/WindowActivation.h"

#include <QCloseEvent>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>

namespace {

const int kLineWidth = 80;         // dots fill each stage line up to this column
const int kFailureCloseMs = 5000;  // a failure stays readable this long

} // namespace

// The job gets this window as its front end, so its callbacks arrive in write, failed, finished
// and progress. form is declared before job, so it already exists when the job is built.
ConsoleWindow::ConsoleWindow()
    : form(std::make_unique<Ui::ConsoleWindow>())
    , job(this, kLineWidth)
{
    form->setupUi(this);
    setWindowTitle(QStringLiteral("VUO-HDR Wenda %1").arg(QStringLiteral("2.7")));
    // The TypeWriter hint lets Qt fall back to a fixed-pitch face when no font has this name, so
    // the dot-filled stage lines keep their columns.
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(12);
    form->text->setFont(font);
    // Stage lines are as long as the field is wide; wrapping would break them.
    form->text->setLineWrapMode(QTextEdit::NoWrap);
    // 80 columns and "[ERROR]" take all but a few pixels of the 640 pixel
    // wide first frame; the default margin of 4 would add a scroll bar.
    form->text->document()->setDocumentMargin(2);
    StyledWindow::create(this);
    setResizable(false);
}

ConsoleWindow::~ConsoleWindow()
{
    // The job stops while form and taskbarButton still exist, because its callbacks write to both.
    stop();
    detach();
}

QStringList ConsoleWindow::helpLines()
{
    return {
        QStringLiteral("The command line syntax:"),
        QStringLiteral("VUO-HDR Quarn.exe [OPTION_1] ... [OPTION_N] SOURCE_IMAGE_1 ... [SOURCE_SIMAGE_N]"),
        QString(),
        QStringLiteral("Processing options:"),
        QStringLiteral("-da            Disable alignment"),
        QStringLiteral("-dd            Disable ghosts reduction"),
        QStringLiteral("-dal           Disable auto luminance"),
        QStringLiteral("-pm            360° Panorama mode"),
        QString(),
        QStringLiteral("Image size reduction options:"),
        QStringLiteral("-x1 -x2, ..., -x8"),
        QString(),
        QStringLiteral("Presets options:"),
        QStringLiteral("-default  -interior  -landscape  -ldr  -natural  -neutral  -night"),
        QStringLiteral("-preset NAME   Custom preset defined in the editor"),
        QString(),
        QStringLiteral("Output image options:"),
        QStringLiteral("-jpeg          JPEG format (default)"),
        QStringLiteral("-tiff8         TIFF 8-bit format"),
        QStringLiteral("-tiff16        TIFF 16-bit format"),
        QStringLiteral("-srgb          Convert image to sRGB color space"),
        QStringLiteral("-o  PATH       Output file name"),
        QStringLiteral("-ee PATH       Opening image in external editor"),
        QString(),
        QStringLiteral("Other options:"),
        QStringLiteral("-h             Help (shows this window)"),
        QStringLiteral("-q             Quiet mode (without editor)"),
        QString(),
        QStringLiteral("Example:"),
        QStringLiteral("VUO-HDR Quarn.exe -pm -landscape -jpeg -srgb -o H:\\DstImage.jpg H:\\SrcImage.tif"),
    };
}

void ConsoleWindow::start(const CommandLine& line)
{
    commandLine = line;
    // Posting defers launch until the event loop runs, so nothing is written or started before the
    // window is up. The copy in commandLine outlives the caller's record.
    Dispatcher::post([this] { launch(); });
}

void ConsoleWindow::launch()
{
    if (commandLine.help) {
        // Help is the only case other than success that sets status 0. This branch never calls
        // close, so the help stays on screen until the user closes it.
        status = 0;
        append(helpLines().join(QLatin1Char('\n')));
        // Read from the top, unlike a job's lines.
        form->text->moveCursor(QTextCursor::Start);
        return;
    }
    // An invalid record, or a valid one without sources, leaves status at its initial 1 and the
    // window open, showing only the message.
    if (!commandLine.valid) {
        append(commandLine.errorMessage);
        return;
    }
    if (commandLine.sourceFiles.isEmpty()) {
        append(QStringLiteral("The source images are not specified."));
        return;
    }
    taskbarButton = createTaskbarButton(window());
    // 1000 steps match the scaling in progress(), which maps 1.0 to 1000.
    taskbarButton->progress()->setRange(0, 1000);
    taskbarButton->progress()->show();
    job.start(commandLine);
}

void ConsoleWindow::append(const QString& paragraph)
{
    output += paragraph + QLatin1Char('\n');
    // Writing no bytes gives a paragraph the same buffer and redraw path as the job's own output.
    write(QByteArray());
}

QString ConsoleWindow::text() const
{
    return form->text->toPlainText();
}

void ConsoleWindow::write(const QByteArray& text)
{
    // The whole buffer is redrawn on each call. Only the shown copy loses its trailing line break,
    // so later output still starts on a new line. Example: output "a\n" shows "a"; after
    // write("b") the buffer is "a\nb" and shows that.
    output += QString::fromUtf8(text);
    QString shown = output;
    if (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    form->text->setPlainText(shown);
    form->text->moveCursor(QTextCursor::End);
}

void ConsoleWindow::failed()
{
    if (taskbarButton)
        taskbarButton->progress()->stop();
}

void ConsoleWindow::finished(int code)
{
    // Any nonzero job code becomes 1.
    status = code == 0 ? 0 : 1;
    if (code == 0)
        StyledWindow::close();
    else
        QTimer::singleShot(kFailureCloseMs, this, [this] { StyledWindow::close(); });
}

void ConsoleWindow::progress(float value)
{
    if (taskbarButton)
        taskbarButton->progress()->setValue(int(std::min(value, 1.0f) * 1000.0f + 0.5f));
}

void ConsoleWindow::closeEvent(QCloseEvent* event)
{
    // Gone from the screen at once, even while the job still winds down;
    // where no opacity can be set, hidden before the wait.
    if (!setOpacityIfAllowed(window(), 0.0))
        window()->hide();
    // This runs on every close, including the self-close after finished.
    stop();
    event->accept();
}

void ConsoleWindow::stop()
{
    job.stop();
}
