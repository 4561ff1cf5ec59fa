/* Times a program's start to a frame on the screen: starts the command,
 * then polls the X server (a quarter of a millisecond apart) for a
 * window named NAME (or, with --class, whose WM_CLASS is NAME; with
 * --prefix, whose name starts with NAME) and, inside it, one row of pixels
 * from X,Y (window-relative; "c" for the window's centre) WIDTH pixels
 * long, until a pixel of that row is of the colour looked for: pure red
 * (#ff0000) unless --colour RRGGBB says another, each channel within
 * --tolerance T of it (0 unless told); with --squares, until two
 * neighbouring pixels of the row differ by more than 30 in green (a
 * picture of single-pixel squares shown dot for dot). Red is a colour that
 * neither the window manager nor an unpainted window shows.
 * Each "--then KEYS" after the first frame's description starts a further
 * stage: once the stage before it showed its frame, KEYS (X key names
 * joined by "+", such as F8 or ctrl+1) are typed into that stage's window
 * through XTEST, and the next frame, described as the first, is waited
 * for. Prints the milliseconds from the start to the last stage's frame,
 * then ends the program (SIGTERM to its process group).
 *   start-probe STAGE [--then KEYS STAGE]... command [arguments...]
 *   STAGE: [--class|--prefix] [--colour RRGGBB] [--tolerance T] [--squares] NAME X Y WIDTH
 * Exit status 0 when the frames came, 1 when one did not within 20 s or
 * the program ended first, 2 for a wrong command line or no display. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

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

enum { ByName, ByClass, ByPrefix };

/* One frame waited for, and the keys typed before it. */
struct Stage {
    const char* Keys;
    const char* Name;
    int Match;
    unsigned long Colour;
    int Tolerance;
    int Squares;
    int X, Y, CentreX, CentreY, Width;
};

/* Whether `window` is named `name`, or of that class, or named with it first. */
static int Matches(Display* display, Window window, const char* name, int match)
{
    if (match == ByClass) {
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
    const int same = match == ByPrefix ? strncmp(own, name, strlen(name)) == 0 : strcmp(own, name) == 0;
    XFree(own);
    return same;
}

/* Whether `window` is mapped and viewable, and named `name` (as Matches). */
static int ShownAs(Display* display, Window window, const char* name, int match)
{
    XWindowAttributes attributes;
    return Matches(display, window, name, match) && XGetWindowAttributes(display, window, &attributes)
        && attributes.map_state == IsViewable;
}

/* The first viewable window of the window manager's clients (its
 * _NET_CLIENT_LIST) named `name`, or 0; -1 when it keeps no such list.
 * A few requests: the whole window tree, which the window manager's
 * frames make some hundred windows, takes that many round trips a walk,
 * and walked again and again it keeps the X server busy while the program
 * maps its window, so that the window manager, and the frame looked for,
 * come later for every program timed. */
static long Client(Display* display, Window root, const char* name, int match)
{
    static Atom clients = None;
    if (clients == None)
        clients = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = NULL;
    if (XGetWindowProperty(display, root, clients, 0, 4096, False, XA_WINDOW, &type, &format, &count, &left, &data)
            != Success
        || type != XA_WINDOW || format != 32) {
        if (data)
            XFree(data);
        return -1;
    }
    const Window* windows = (const Window*)data;
    long found = 0;
    for (unsigned long i = 0; i < count && !found; ++i)
        if (ShownAs(display, windows[i], name, match))
            found = (long)windows[i];
    XFree(data);
    return found;
}

/* The first viewable window below `parent` named `name`, or 0. */
static Window Named(Display* display, Window parent, const char* name, int match)
{
    if (ShownAs(display, parent, name, match))
        return parent;
    Window root, up, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i)
        found = Named(display, children[i], name, match);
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

/* Reads one stage's description from argv[*at] on; 0 when it is not whole. */
static int ReadStage(int argc, char** argv, int* at, struct Stage* stage)
{
    stage->Match = ByName;
    stage->Colour = 0xFF0000;
    stage->Tolerance = 0;
    stage->Squares = 0;
    int i = *at;
    for (;;) {
        if (i < argc && strcmp(argv[i], "--class") == 0) {
            stage->Match = ByClass;
            i += 1;
        } else if (i < argc && strcmp(argv[i], "--prefix") == 0) {
            stage->Match = ByPrefix;
            i += 1;
        } else if (i < argc && strcmp(argv[i], "--squares") == 0) {
            stage->Squares = 1;
            i += 1;
        } else if (i + 1 < argc && strcmp(argv[i], "--colour") == 0) {
            stage->Colour = strtoul(argv[i + 1], NULL, 16);
            i += 2;
        } else if (i + 1 < argc && strcmp(argv[i], "--tolerance") == 0) {
            stage->Tolerance = atoi(argv[i + 1]);
            i += 2;
        } else {
            break;
        }
    }
    if (i + 4 > argc)
        return 0;
    stage->Name = argv[i];
    stage->CentreX = strcmp(argv[i + 1], "c") == 0;
    stage->CentreY = strcmp(argv[i + 2], "c") == 0;
    stage->X = atoi(argv[i + 1]);
    stage->Y = atoi(argv[i + 2]);
    stage->Width = atoi(argv[i + 3]);
    *at = i + 4;
    return stage->Width >= (stage->Squares ? 2 : 1);
}

/* Whether the row shows what the stage waits for. */
static int Shows(XImage* image, const struct Stage* stage)
{
    for (int i = 0; i < stage->Width; ++i) {
        const unsigned long pixel = XGetPixel(image, i, 0);
        if (stage->Squares) {
            if (i + 1 < stage->Width) {
                const int green = (int)((pixel >> 8) & 255), next = (int)((XGetPixel(image, i + 1, 0) >> 8) & 255);
                if (abs(green - next) > 30)
                    return 1;
            }
            continue;
        }
        int found = 1;
        for (int shift = 0; shift <= 16; shift += 8) {
            const int have = (int)((pixel >> shift) & 255), want = (int)((stage->Colour >> shift) & 255);
            found = found && abs(have - want) <= stage->Tolerance;
        }
        if (found)
            return 1;
    }
    return 0;
}

/* Types "ctrl+1", "F8", ... into `window`: each key pressed in turn, then
 * all released in the reverse order. */
static void Type(Display* display, Window window, const char* keys)
{
    char copy[256];
    snprintf(copy, sizeof copy, "%s", keys);
    KeyCode codes[8];
    int count = 0;
    for (char* key = strtok(copy, "+"); key && count < 8; key = strtok(NULL, "+")) {
        const char* name = strcasecmp(key, "ctrl") == 0 ? "Control_L"
            : strcasecmp(key, "shift") == 0           ? "Shift_L"
            : strcasecmp(key, "alt") == 0             ? "Alt_L"
                                                      : key;
        const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
        if (code)
            codes[count++] = code;
    }
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    for (int i = 0; i < count; ++i)
        XTestFakeKeyEvent(display, codes[i], True, CurrentTime);
    for (int i = count; i-- > 0;)
        XTestFakeKeyEvent(display, codes[i], False, CurrentTime);
    XFlush(display);
}

int main(int argc, char** argv)
{
    struct Stage stages[8];
    int count = 0, at = 1;
    const char* keys = NULL;
    for (;;) {
        if (count == 8 || !ReadStage(argc, argv, &at, &stages[count])) {
            fprintf(stderr, "usage: start-probe STAGE [--then KEYS STAGE]... command...\n"
                            "  STAGE: [--class|--prefix] [--colour RRGGBB] [--tolerance T] [--squares] NAME X Y WIDTH\n");
            return 2;
        }
        stages[count++].Keys = keys;
        if (at + 1 < argc && strcmp(argv[at], "--then") == 0) {
            keys = argv[at + 1];
            at += 2;
            continue;
        }
        break;
    }
    if (at >= argc) {
        fprintf(stderr, "start-probe: no command to start\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "start-probe: no display\n");
        return 2;
    }
    XSetErrorHandler(IgnoreErrors);
    const Window root = DefaultRootWindow(display);
    /* One Shift typed, and a pause, before the program starts: the first
     * key of an X session typed through XTEST makes the window manager load
     * its keyboard anew, the locale's Compose table with it (openbox: some
     * 10 ms), which on a fresh desktop fell on the first key a stage typed
     * and held up the window that key opened. A desktop in use has done so
     * long before. */
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    if (shift) {
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
        XSync(display, False);
        const struct timespec settle = { 0, 300000000 };
        nanosleep(&settle, NULL);
    }
    const double start = Now();
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[at], argv + at);
        _exit(127);
    }
    int status = 1, stage = 0;
    Window shown = 0;
    /* The stage's window once found: later polls read its row without
     * looking for it again. */
    Window found = 0;
    double walked = start;
    while (Now() - start < 20000) {
        /* A quarter of a millisecond between polls: polled without a pause,
         * the probe and the X server answering it took a core of their own,
         * and on two cores the program timed waited for it. */
        const struct timespec pause = { 0, 250000 };
        nanosleep(&pause, NULL);
        int ended;
        if (waitpid(child, &ended, WNOHANG) == child) {
            fprintf(stderr, "start-probe: %s ended before its window showed\n", argv[at]);
            return 1;
        }
        const struct Stage* now = &stages[stage];
        if (!found) {
            /* The window of the stage before, when it is this stage's too
             * (a key that renamed it), is asked first. */
            if (shown && ShownAs(display, shown, now->Name, now->Match)) {
                found = shown;
            } else {
                /* A window the window manager does not list (one it does
                 * not manage, or no window manager) is looked for in the
                 * whole tree, at most every 50 ms. */
                const long client = Client(display, root, now->Name, now->Match);
                found = (Window)(client > 0 ? client : 0);
                if (client < 0 || (!found && Now() - walked >= 50)) {
                    found = Named(display, root, now->Name, now->Match);
                    walked = Now();
                }
            }
        }
        const Window window = found;
        Window ignored;
        int x = now->X, y = now->Y, rootX, rootY;
        XWindowAttributes attributes;
        if (window && XGetWindowAttributes(display, window, &attributes)) {
            if (attributes.map_state != IsViewable)
                found = 0; /* unmapped again: looked for afresh */
            if (now->CentreX)
                x = attributes.width / 2;
            if (now->CentreY)
                y = attributes.height / 2;
        } else {
            found = 0; /* gone: looked for afresh */
        }
        if (found && XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &ignored)) {
            XImage* image = XGetImage(display, root, rootX, rootY, (unsigned)now->Width, 1, AllPlanes, ZPixmap);
            const int shows = image && Shows(image, now);
            if (image)
                XDestroyImage(image);
            if (shows && stage + 1 == count) {
                printf("%.1f\n", Now() - start);
                status = 0;
                break;
            }
            if (shows) {
                shown = window;
                ++stage;
                found = 0; /* the next stage's window may be another */
                Type(display, shown, stages[stage].Keys);
            }
        }
    }
    if (status)
        fprintf(stderr, "start-probe: no frame of %s (stage %d) within 20 s\n", stages[stage].Name, stage + 1);
    kill(-child, SIGTERM);
    waitpid(child, NULL, 0);
    XCloseDisplay(display);
    return status;
}
