// Lists and closes top-level X windows by title, as a user at the desktop would:
//   x_window list            titles of the mapped windows, one a line
//   x_window close TITLE     asks every window with that title to close (WM_DELETE_WINDOW)
//   x_window class TITLE     the class of every window with that title (WM_CLASS), one a line
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Reads _NET_WM_NAME as UTF-8 first, then falls back on the older WM_NAME through XFetchName. A
// window with neither gives an empty string, which collect() takes as "not a window to list".
std::string title_of(Display* d, Window w)
{
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False), net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so 1024 lets through a title of up to 4096 bytes. A
    // missing property still returns Success, with data left null, hence the second test.
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        std::string t(reinterpret_cast<char*>(data), n);
        XFree(data);
        return t;
    }
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        std::string t(name);
        XFree(name);
        return t;
    }
    return {};
}

// Walks the whole tree below w, since a window manager may put a program's window inside a frame
// of its own. Untitled or unmapped children are not listed but are still searched.
void collect(Display* d, Window w, std::vector<Window>& out)
{
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable &&
            !title_of(d, children[i]).empty())
            out.push_back(children[i]);
        collect(d, children[i], out);
    }
    if (children)
        XFree(children);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "x_window: no display\n");
        return 2;
    }
    std::vector<Window> windows;
    collect(d, DefaultRootWindow(d), windows);
    int matched = 0;
    for (Window w : windows) {
        std::string title = title_of(d, w);
        if (std::strcmp(argv[1], "list") == 0) {
            std::printf("%s\n", title.c_str());
        } else if (std::strcmp(argv[1], "class") == 0 && argc > 2 && title == argv[2]) {
            XClassHint hint{};
            if (XGetClassHint(d, w, &hint)) {
                std::printf("%s\n", hint.res_class ? hint.res_class : "");
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        } else if (std::strcmp(argv[1], "close") == 0 && argc > 2 && title == argv[2]) {
            // Format 32 makes Xlib read the data as longs: the protocol's atom first, then a time
            // stamp. With an empty event mask the server sends the event to the client that
            // created the window.
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = w;
            e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, w, False, NoEventMask, &e);
            ++matched;
        }
    }
    XFlush(d);
    XCloseDisplay(d);
    // Status 1 means that no window had the title to close; 0 means that one was asked, not that
    // it has gone.
    return std::strcmp(argv[1], "close") == 0 && matched == 0 ? 1 : 0;
}
