#pragma once

class QWidget;

// The About entry in the window's system menu (the menu of its title bar), where the system has one.
void add_about_to_system_menu(QWidget& window);

// Whether the system's `message` to the window is the choice of that entry.
bool chooses_about(const void* message);
