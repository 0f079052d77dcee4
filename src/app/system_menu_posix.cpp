#include "app/system_menu.h"

// The window manager draws the title bar's menu here, and takes no entries of the program's: the window's
// own context menu holds the About entry.
void add_about_to_system_menu(QWidget&) {}

bool chooses_about(const void*)
{
    return false;
}
