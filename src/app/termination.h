#pragma once

class QWidget;

// Closing `window` ends the event loop at once, whatever other windows (error boxes) are still open.
void quit_when_closed(QWidget* window);
