/* Creates the window-manager protocol atoms on the X11 display named by
 * DISPLAY and stays connected until it is killed.
 *
 *   vorn_x_protocol_atoms
 *
 * On a desktop the window manager has made WM_PROTOCOLS, WM_DELETE_WINDOW and
 * their companions long before any program starts. A bare Xvfb has none of
 * them, and the GUI framework only looks them up (it never creates them) when
 * it connects, so its windows would not ask for close requests and
 * `vorn_x_windows close` could never reach them. Staying connected also keeps
 * the server from resetting (and forgetting the atoms) between tests. Prints
 * "ready" once the atoms exist. */
#include <X11/Xlib.h>

#include <stdio.h>
#include <unistd.h>

int main(void)
{
    Display* display = XOpenDisplay(NULL);
    if (display == NULL)
    {
        fprintf(stderr, "vorn_x_protocol_atoms: cannot open the display\n");
        return 1;
    }
    const char* names[] = { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_CHANGE_STATE",
                            "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i)
        XInternAtom(display, names[i], False);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    for (;;)
        pause();
}
