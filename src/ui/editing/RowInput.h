// Event helpers shared by the parameter rows' event filters.
#pragma once

#include <QEvent>

class QAbstractSpinBox;
class QWidget;
struct HistoryCallbacks;

namespace RowInput {

// The pixel row between the number row and the slider, where a press on the
// row itself acts like one on its label.
constexpr int kGapRow = 14;

bool isMousePress(const QEvent* event); // a press or a double click of any button
bool isInput(const QEvent* event);      // mouse, wheel or key input
bool isAtGap(const QEvent* event);      // a mouse or wheel event on the gap row
bool isLeft(const QEvent* event);
bool isRight(const QEvent* event);
// The key modifiers of a key event reduced to Ctrl and Shift.
Qt::KeyboardModifiers ctrlShift(const QEvent* event);
// A key a row's number field takes as typing (digits, signs, editing,
// stepping and confirming keys, none of Ctrl, Shift, Alt or Meta held). A
// slider hands such keys to its number field, so while it has the focus no
// panel's shortcut may take them.
bool isNumberFieldKey(const QEvent* event);
bool isUndoKey(const QEvent* event); // Z with exactly Ctrl held
bool isRedoKey(const QEvent* event); // Z with exactly Ctrl and Shift held

// A key typed on a slider goes to its number field, selected so that the key
// replaces the number.
void forwardKey(QEvent* keyEvent, QAbstractSpinBox* spinBox);
// A wheel turned over a label goes to the slider; the original is accepted so
// that it does not travel on to the row and come back.
void forwardWheel(QEvent* wheelEvent, QWidget* slider);

// A row's number field: leaving it closes the history entry being typed, and
// Ctrl+Z / Ctrl+Shift+Z undo and redo instead of editing the text. True when
// the event is used up.
bool spinBoxHistoryEvent(QEvent* event, const HistoryCallbacks& history);

} // namespace RowInput
