#include "app/system_menu.h"

#include <windows.h>

#include <QWidget>

namespace {

// A command of the program's own: below 0xF000 and a multiple of 16, as the system's are not.
constexpr UINT_PTR ABOUT_COMMAND = 0x0010;

} // namespace

void add_about_to_system_menu(QWidget& window)
{
    HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(window.winId()), FALSE);
    if (!menu)
        return;
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, ABOUT_COMMAND, L"About Plumtide+ Downloader");
}

bool chooses_about(const void* message)
{
    const MSG* msg = static_cast<const MSG*>(message);
    return msg && msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == ABOUT_COMMAND;
}
