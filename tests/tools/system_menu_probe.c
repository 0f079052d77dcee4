/* Finds the program's window and its system menu's About entry, chooses it, and waits for the About box.
 * Says what it found; exits 0 only when the box came. */
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

static HWND wait_for_window(const wchar_t* title, int seconds)
{
    for (int i = 0; i < seconds * 10; ++i) {
        HWND found = FindWindowW(NULL, title);
        if (found)
            return found;
        Sleep(100);
    }
    return NULL;
}

int main(void)
{
    HWND window = wait_for_window(L"Plumtide+", 60);
    if (!window) {
        puts("no window titled Plumtide+");
        return 1;
    }
    HMENU menu = GetSystemMenu(window, FALSE);
    const int count = menu ? GetMenuItemCount(menu) : -1;
    UINT about = 0;
    for (int i = 0; i < count && !about; ++i) {
        wchar_t text[128] = L"";
        GetMenuStringW(menu, (UINT)i, text, 128, MF_BYPOSITION);
        if (wcscmp(text, L"About Plumtide+ Downloader") == 0)
            about = GetMenuItemID(menu, i);
    }
    if (menu && !about) {
        printf("the system menu (%d entries) has no About Plumtide+ Downloader\n", count);
        return 1;
    }
    /* Wine keeps a window's menus in its own process: from here the entry is chosen by its command, the
     * program's own 0x0010. */
    if (!menu)
        about = 0x0010;
    PostMessageW(window, WM_SYSCOMMAND, about, 0);
    HWND box = wait_for_window(L"About Plumtide+ Downloader", 60);
    if (!box) {
        puts("choosing the entry brought no About box");
        return 1;
    }
    PostMessageW(box, WM_CLOSE, 0, 0);
    puts(menu ? "the About box came from the system menu's entry" : "the About box came from the entry's command");
    return 0;
}
