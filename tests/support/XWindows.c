/* Lists or closes top-level windows on the X11 display named by DISPLAY, the
 * way a window manager would, so tests can drive real windows without one.
 *
 *   vorn_x_windows list            one line per mapped window that has a
 *                                  title: "<id> <width>x<height> <title>"
 *   vorn_x_windows close TITLE     sends WM_DELETE_WINDOW to every mapped
 *                                  window whose title contains TITLE; exits 1
 *                                  when there is none
 *   vorn_x_windows close-on-map TITLE COUNT SECONDS
 *                                  prints "watching" once it listens, then
 *                                  sends WM_DELETE_WINDOW to each top-level
 *                                  window whose title contains TITLE the
 *                                  moment it is mapped, until COUNT were;
 *                                  exits 1 when SECONDS pass first
 * Run it once on a fresh display before the program under test starts, so
 * that the window-manager protocol atoms exist (see main). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>


static int closeMatching;
static const char* wanted;
static int matched;

/* Other programs' windows come and go while the tree is walked (the tests
 * share a display): a window that vanished is skipped, as a window manager
 * skips it, instead of ending this tool with Xlib's default handler. */
static int skipVanishedWindows(Display* display, XErrorEvent* error)
{
    (void)display;
    if (error->error_code == BadWindow || error->error_code == BadDrawable)
        return 0;
    fprintf(stderr, "vorn_x_windows: X error %d (request %d)\n", error->error_code, error->request_code);
    return 0;
}

static int title(Display* display, Window window, char* out, size_t size)
{
    XTextProperty property;
    if (XGetWMName(display, window, &property) == 0 || property.value == NULL)
        return 0;
    snprintf(out, size, "%s", (const char*)property.value);
    XFree(property.value);
    return out[0] != '\0';
}

static void sendDelete(Display* display, Window window)
{
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
}

static void visit(Display* display, Window window)
{
    XWindowAttributes attributes;
    char name[512];
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable
        && title(display, window, name, sizeof name))
    {
        if (!closeMatching)
            printf("0x%lx %dx%d %s\n", (unsigned long)window, attributes.width, attributes.height, name);
        else if (strstr(name, wanted) != NULL)
        {
            sendDelete(display, window);
            ++matched;
        }
        return;
    }
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
            visit(display, children[i]);
        if (children != NULL)
            XFree(children);
    }
}

/* Closes matching windows as soon as the server reports them mapped, as a
 * user who clicks the close button while a window is still being drawn. */
static int closeOnMap(Display* display, const char* titlePart, int count, int seconds)
{
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("watching\n");
    fflush(stdout);
    const int connection = ConnectionNumber(display);
    const time_t end = time(NULL) + seconds;
    int closed = 0;
    while (closed < count)
    {
        while (XPending(display) > 0 && closed < count)
        {
            XEvent event;
            XNextEvent(display, &event);
            char name[512];
            if (event.type == MapNotify && title(display, event.xmap.window, name, sizeof name)
                && strstr(name, titlePart) != NULL)
            {
                sendDelete(display, event.xmap.window);
                XFlush(display);
                ++closed;
            }
        }
        if (closed >= count)
            break;
        const time_t now = time(NULL);
        if (now >= end)
            return 1;
        struct pollfd readable = { connection, POLLIN, 0 };
        poll(&readable, 1, (int)(end - now) * 1000);
    }
    XSync(display, False);
    return 0;
}

int main(int argc, char** argv)
{
    const int watching = argc == 5 && strcmp(argv[1], "close-on-map") == 0;
    if (!watching
        && (argc < 2 || (strcmp(argv[1], "list") != 0 && strcmp(argv[1], "close") != 0)
            || (strcmp(argv[1], "close") == 0 && argc != 3)))
    {
        fprintf(stderr, "usage: vorn_x_windows list | close TITLE | close-on-map TITLE COUNT SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (display == NULL)
    {
        fprintf(stderr, "vorn_x_windows: cannot open display\n");
        return 2;
    }
    /* A window manager interns the protocol atoms when it starts. Without one,
     * a client that only looks them up when it starts (as the framework does)
     * never recognises a WM_DELETE_WINDOW; running this tool once on a fresh
     * display (any command) stands in for the window manager's start. */
    XInternAtom(display, "WM_PROTOCOLS", False);
    XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetErrorHandler(skipVanishedWindows);
    if (watching)
    {
        const int failed = closeOnMap(display, argv[2], atoi(argv[3]), atoi(argv[4]));
        XCloseDisplay(display);
        return failed;
    }
    closeMatching = strcmp(argv[1], "close") == 0;
    wanted = closeMatching ? argv[2] : "";
    visit(display, DefaultRootWindow(display));
    XSync(display, False);
    XCloseDisplay(display);
    return closeMatching && matched == 0 ? 1 : 0;
}
