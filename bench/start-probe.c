/* Times a program's start to a frame on the screen: starts the command,
 * then polls the X server (a fraction of a millisecond a poll) for a
 * window named NAME (or, with --class, whose WM_CLASS is NAME) and, inside
 * it, one row of pixels from X,Y (window-relative; "c" for the window's
 * centre) WIDTH pixels long, until a pixel of that row is of the colour
 * looked for: pure red (#ff0000) unless --colour RRGGBB says another, each
 * channel within --tolerance T of it (0 unless told). Red is a colour that
 * neither the window manager nor an unpainted window shows. Prints the
 * milliseconds from the start to that frame, then ends the program
 * (SIGTERM to its process group).
 *   start-probe [--class] [--colour RRGGBB] [--tolerance T] NAME X Y WIDTH command [arguments...]
 * Exit status 0 when the frame came, 1 when it did not within 20 s or the
 * program ended first, 2 for a wrong command line or no display. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

static int ByClass = 0;

/* Whether `window` is named `name`, or of that class. */
static int Matches(Display* display, Window window, const char* name)
{
    if (ByClass) {
        XClassHint hint;
        if (!XGetClassHint(display, window, &hint))
            return 0;
        const int same = strcasecmp(hint.res_class, name) == 0 || strcasecmp(hint.res_name, name) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return same;
    }
    char* own = NULL;
    if (!XFetchName(display, window, &own) || !own)
        return 0;
    const int same = strcmp(own, name) == 0;
    XFree(own);
    return same;
}

/* The first viewable window below `parent` named `name`, or 0. */
static Window Named(Display* display, Window parent, const char* name)
{
    XWindowAttributes attributes;
    if (Matches(display, parent, name) && XGetWindowAttributes(display, parent, &attributes)
        && attributes.map_state == IsViewable)
        return parent;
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
    unsigned long colour = 0xFF0000;
    int tolerance = 0;
    for (;;) {
        if (argc > 1 && strcmp(argv[1], "--class") == 0) {
            ByClass = 1;
            argv += 1, argc -= 1;
        } else if (argc > 2 && strcmp(argv[1], "--colour") == 0) {
            colour = strtoul(argv[2], NULL, 16);
            argv += 2, argc -= 2;
        } else if (argc > 2 && strcmp(argv[1], "--tolerance") == 0) {
            tolerance = atoi(argv[2]);
            argv += 2, argc -= 2;
        } else {
            break;
        }
    }
    if (argc < 6) {
        fprintf(stderr, "usage: start-probe [--class] [--colour RRGGBB] [--tolerance T] NAME X Y WIDTH command...\n");
        return 2;
    }
    const char* name = argv[1];
    const int centreX = strcmp(argv[2], "c") == 0, centreY = strcmp(argv[3], "c") == 0;
    const int width = atoi(argv[4]);
    int x = atoi(argv[2]), y = atoi(argv[3]);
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
        XWindowAttributes attributes;
        if (window && XGetWindowAttributes(display, window, &attributes)) {
            if (centreX)
                x = attributes.width / 2;
            if (centreY)
                y = attributes.height / 2;
        }
        if (window && XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &ignored)) {
            XImage* image = XGetImage(display, root, rootX, rootY, (unsigned)width, 1, AllPlanes, ZPixmap);
            int found = 0;
            for (int i = 0; image && i < width && !found; ++i) {
                const unsigned long pixel = XGetPixel(image, i, 0);
                found = 1;
                for (int shift = 0; shift <= 16; shift += 8) {
                    const int have = (int)((pixel >> shift) & 255), want = (int)((colour >> shift) & 255);
                    found = found && abs(have - want) <= tolerance;
                }
            }
            if (image)
                XDestroyImage(image);
            if (found) {
                printf("%.1f\n", Now() - start);
                status = 0;
                break;
            }
        }
    }
    if (status)
        fprintf(stderr, "start-probe: no frame of %s showing %06lx within 20 s\n", name, colour);
    kill(-child, SIGTERM);
    waitpid(child, NULL, 0);
    XCloseDisplay(display);
    return status;
}
