// Where the program's file dialogs start, and the folder chooser its dialogs
// open: over the dialog that asked, inside the screen.
#pragma once

#include <QString>

class QWidget;

// A remembered folder while it exists; else the desktop folder, or home
// where there is no desktop folder (a dialog at a missing folder would offer
// its name as the choice).
QString startFolder(const QString& remembered);

// Before a file dialog is built: its folder model reads on a thread of the
// toolkit's own, which a limit on tasks would refuse while idle pools hold
// the tasks (the dialog then lists without it, and the toolkit complains).
void makeRoomForFileDialog();

// A folder chosen in a file dialog titled `title` that starts at `start`,
// centred over `over`'s window and inside the available area of its screen;
// empty when the user cancels.
QString chooseFolder(QWidget* over, const QString& title, const QString& start);
