/*
 * Classifies Qt events for the parameter rows' event filters and re-routes some of them. The
 * predicates test an event's type, button, position on the gap row or key. forwardKey and
 * forwardWheel send copies of key and wheel events to a row's number field or slider.
 * spinBoxHistoryEvent turns focus loss and the undo and redo keys into calls of the history
 * callbacks. The predicates that cast (isLeft, isRight, ctrlShift and the key tests) read the
 * event as a mouse or key event, so the caller must have checked its type first.
 */
#include "ui/editing/RowInput.h"

#include "ui/editing/HistoryPanel.h"

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace RowInput {

bool isMousePress(const QEvent* event)
{
    return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
}

bool isInput(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

bool isAtGap(const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // Only the single pixel row y == 14 counts; a press at y 13 or 15 does not.
        return static_cast<const QMouseEvent*>(event)->pos().y() == kGapRow;
    case QEvent::Wheel:
        // Wheel positions are fractional, so toPoint rounds first: y 13.6 becomes 14 and counts,
        // while 14.6 becomes 15 and does not.
        return static_cast<const QWheelEvent*>(event)->position().toPoint().y() == kGapRow;
    default:
        return false;
    }
}

bool isLeft(const QEvent* event)
{
    return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
}

bool isRight(const QEvent* event)
{
    return static_cast<const QMouseEvent*>(event)->button() == Qt::RightButton;
}

Qt::KeyboardModifiers ctrlShift(const QEvent* event)
{
    // Other modifiers are masked away: Ctrl+Alt+key gives Ctrl alone.
    return static_cast<const QKeyEvent*>(event)->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
}

bool isNumberFieldKey(const QEvent* event)
{
    const auto* key = static_cast<const QKeyEvent*>(event);
    // Any held modifier refuses the key, so a plus typed with Shift held is not taken as typing.
    if (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key->key()) {
    case Qt::Key_Minus:
    case Qt::Key_Plus:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        return true;
    default:
        // Qt's digit key codes are contiguous, so one range test covers 0 to 9.
        return key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9;
    }
}

bool isUndoKey(const QEvent* event)
{
    const auto* key = static_cast<const QKeyEvent*>(event);
    // The modifiers are compared exactly, so Ctrl+Alt+Z matches neither undo nor redo.
    return key->key() == Qt::Key_Z && key->modifiers() == Qt::ControlModifier;
}

bool isRedoKey(const QEvent* event)
{
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_Z && key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier);
}

void forwardKey(QEvent* keyEvent, QAbstractSpinBox* spinBox)
{
    const auto* key = static_cast<const QKeyEvent*>(keyEvent);
    // The text is selected before the key arrives, so a typed digit replaces the whole number
    // rather than being inserted into it.
    spinBox->selectAll();
    // Focus moves to the number field, so the keys that follow go to it directly and no longer
    // pass through the slider.
    spinBox->setFocus(Qt::OtherFocusReason);
    // A copy is sent, which leaves the original event to the caller's filter to accept or pass on.
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                   key->nativeModifiers(), key->text(), key->isAutoRepeat(), key->count());
    QCoreApplication::sendEvent(spinBox, &copy); // sent events are never spontaneous
}

void forwardWheel(QEvent* wheelEvent, QWidget* slider)
{
    auto* wheel = static_cast<QWheelEvent*>(wheelEvent);
    QWheelEvent copy(wheel->position(), wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                     wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
    QCoreApplication::sendEvent(slider, &copy);
    wheel->accept();
}

bool spinBoxHistoryEvent(QEvent* event, const HistoryCallbacks& history)
{
    // Focus loss only resets the typing key and returns false, so the spin box still gets its
    // FocusOut.
    if (event->type() == QEvent::FocusOut) {
        if (history.resetKey)
            history.resetKey();
    } else if (event->type() == QEvent::KeyPress) {
        if (isUndoKey(event)) {
            if (history.undo)
                history.undo();
            // The key is used up even when no undo callback is set, so the field never treats
            // Ctrl+Z as an edit.
            return true;
        }
        if (isRedoKey(event)) {
            if (history.redo)
                history.redo();
            return true;
        }
    }
    return false;
}

} // namespace RowInput
