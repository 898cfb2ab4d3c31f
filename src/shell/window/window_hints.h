// Telling the window manager that a window has a fixed size.
//
// The toolkit gives a fixed-size window equal minimum and maximum sizes, but
// on X11 it also announces, in the Motif hints many window managers read for
// their buttons and borders, that the window may be resized, with resize
// handles. FixedSizeHints replaces those hints: the window moves and closes,
// the main window also minimises, and nothing else: no maximise button, no
// resize handles. Call it from the window's show event: the native window
// exists then and is not mapped yet, so the window manager sees the hints
// when it takes the window on. Elsewhere than on X11 it does nothing.
#pragma once

class QWidget;

void FixedSizeHints(QWidget* window, bool minimizeButton);
