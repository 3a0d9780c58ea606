// What the window tests need of the X server, done with plain Xlib (no window manager runs under Xvfb):
//
//   x11_window_tool find PID SECONDS   waits for a mapped top-level window of process PID that accepts
//                                      WM_DELETE_WINDOW; prints "0x<id> <width>x<height>"; exit 1 on time-out
//   x11_window_tool close WINDOW       sends WINDOW the window manager's close request (a WM_DELETE_WINDOW
//                                      client message), as a window manager does when the user closes it
//   x11_window_tool title WINDOW       prints the window's UTF-8 title (_NET_WM_NAME) and a line feed
//   x11_window_tool kill WINDOW        closes the connection of the window's client (XKillClient), as xkill does
//   x11_window_tool destroy WINDOW     destroys the window from this client (XDestroyWindow)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

long WindowPid(Display* display, Window window, Atom pid_atom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == XA_CARDINAL && format == 32 && count == 1)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}

bool AcceptsClose(Display* display, Window window, Atom delete_atom) {
    Atom* protocols = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(display, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i) found = found || protocols[i] == delete_atom;
        XFree(protocols);
    }
    return found;
}

// Windows of other processes can go while the tree is walked; a request on one that went fails, and the walk
// goes on (Xlib's default handler would end the tool).
int IgnoreVanishedWindow(Display*, XErrorEvent* error) {
    if (error->error_code == BadWindow) return 0;
    char text[256];
    XGetErrorText(error->display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "X error: %s\n", text);
    std::exit(2);
}

int Find(long pid, double seconds) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(IgnoreVanishedWindow);
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                XWindowAttributes attributes;
                if (WindowPid(display, children[i], pid_atom) != pid) continue;
                if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
                    continue;
                if (!AcceptsClose(display, children[i], delete_atom)) continue;
                std::printf("0x%lx %dx%d\n", children[i], attributes.width, attributes.height);
                XFree(children);
                XCloseDisplay(display);
                return 0;
            }
            if (children) XFree(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(display);
    std::fprintf(stderr, "no window of process %ld\n", pid);
    return 1;
}

int Close(Window window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}

// Runs one request on another client's window, and waits for the server to have done it.
int OnWindow(Window window, int (*request)(Display*, Window)) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    request(display, window);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

int Title(Window window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8_atom = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = 1;
    if (XGetWindowProperty(display, window, name_atom, 0, 4096, False, utf8_atom, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == utf8_atom && format == 8) {
            std::printf("%.*s\n", static_cast<int>(count), reinterpret_cast<const char*>(data));
            status = 0;
        }
        XFree(data);
    }
    XCloseDisplay(display);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "find") == 0)
        return Find(std::strtol(argv[2], nullptr, 10), std::atof(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) return Close(std::strtoul(argv[2], nullptr, 0));
    if (argc == 3 && std::strcmp(argv[1], "title") == 0) return Title(std::strtoul(argv[2], nullptr, 0));
    if (argc == 3 && std::strcmp(argv[1], "kill") == 0) return OnWindow(std::strtoul(argv[2], nullptr, 0), XKillClient);
    if (argc == 3 && std::strcmp(argv[1], "destroy") == 0)
        return OnWindow(std::strtoul(argv[2], nullptr, 0), XDestroyWindow);
    std::fprintf(stderr, "usage: %s find PID SECONDS | close WINDOW | title WINDOW | kill WINDOW | destroy WINDOW\n",
                 argv[0]);
    return 2;
}
