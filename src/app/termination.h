#pragma once

class QWidget;

// Closing `window` ends the event loop at once, whatever other windows (error boxes) are still open.
void quit_when_closed(QWidget* window);

// A request to terminate (SIGTERM, SIGINT, SIGHUP: a logout, Ctrl+C in a terminal) closes `window` as the
// user would, so that the program ends the same way: its engines stopped, status 0. No-op on Windows.
void close_on_termination_request(QWidget* window);
