/* Times a program's start to its first frame on the screen: starts the
 * command, then polls the X server (a fraction of a millisecond a poll)
 * for a top-level window whose name is NAME and, inside it, one row of
 * pixels from X,Y (window-relative) WIDTH pixels long, until a pixel of
 * that row is pure red (#ff0000): a colour that neither the window manager
 * nor an unpainted window shows. Prints the milliseconds from the start to
 * that frame, then ends the program (SIGTERM to its process group).
 *   start-probe NAME X Y WIDTH command [arguments...]
 * Exit status 0 when the frame came, 1 when it did not within 20 s or the
 * program ended first, 2 for a wrong command line or no display. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

/* The first window below `parent` named `name`, or 0. */
static Window Named(Display* display, Window parent, const char* name)
{
    char* own = NULL;
    if (XFetchName(display, parent, &own) && own) {
        const int same = strcmp(own, name) == 0;
        XFree(own);
        if (same)
            return parent;
    }
    Window root, up, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = Named(display, children[i], name);
    if (children)
        XFree(children);
    return found;
}

static int IgnoreErrors(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0; /* a window that went away between two requests */
}

int main(int argc, char** argv)
{
    if (argc < 6) {
        fprintf(stderr, "usage: start-probe NAME X Y WIDTH command [arguments...]\n");
        return 2;
    }
    const char* name = argv[1];
    const int x = atoi(argv[2]), y = atoi(argv[3]), width = atoi(argv[4]);
    Display* display = XOpenDisplay(NULL);
    if (!display || width < 1) {
        fprintf(stderr, "start-probe: no display, or no width\n");
        return 2;
    }
    XSetErrorHandler(IgnoreErrors);
    const Window root = DefaultRootWindow(display);
    const double start = Now();
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[5], argv + 5);
        _exit(127);
    }
    int status = 1;
    while (Now() - start < 20000) {
        int ended;
        if (waitpid(child, &ended, WNOHANG) == child) {
            fprintf(stderr, "start-probe: %s ended before its window showed\n", argv[5]);
            return 1;
        }
        const Window window = Named(display, root, name);
        Window ignored;
        int rootX, rootY;
        if (window && XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &ignored)) {
            XImage* image = XGetImage(display, root, rootX, rootY, (unsigned)width, 1, AllPlanes, ZPixmap);
            int red = 0;
            for (int i = 0; image && i < width && !red; ++i)
                red = (XGetPixel(image, i, 0) & 0xFFFFFF) == 0xFF0000;
            if (image)
                XDestroyImage(image);
            if (red) {
                printf("%.1f\n", Now() - start);
                status = 0;
                break;
            }
        }
    }
    if (status)
        fprintf(stderr, "start-probe: no red frame of %s within 20 s\n", name);
    kill(-child, SIGTERM);
    waitpid(child, NULL, 0);
    XCloseDisplay(display);
    return status;
}
