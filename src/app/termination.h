#pragma once

class QWidget;

// Closing `window` ends the event loop at once, whatever other windows (error boxes) are still open.
void quit_when_closed(QWidget* window);

// Whether the window has been closed and the program is ending: the boxes that close with it release no
// download thread, which would only run on into the program's last moment.
bool program_ending();
