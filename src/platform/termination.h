#pragma once

class QWidget;

// A request to terminate (SIGTERM, SIGINT, SIGHUP: a logout, Ctrl+C in a terminal) closes `window` as the
// user would, so that the program ends the same way: its engines stopped, status 0. No-op on Windows.
void close_on_termination_request(QWidget* window);
