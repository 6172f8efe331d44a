// Where the toolkit takes the program's windows to be on X. Popups (the
// drop-down lists of combo boxes, menus) open where the toolkit maps their box
// to on the screen, so its record of a window's place must be the X server's.
#pragma once

// From the first call on (every dialog's and frame's construction makes it),
// each window of the program, the toolkit's file dialogs included, is checked
// once it is first exposed after being shown: where the toolkit's record of
// its place differs from the X server's, the toolkit is told the server's.
void keepWindowPlacesTrue();
