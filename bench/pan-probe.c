/* Times pans of a viewer to the screen. The pointer is pressed at the
 * middle of the window and moved left by 48 pixels at a time, through the
 * XTEST extension (a drag pans the picture in every viewer compared); after
 * each move one row of screen pixels across the window's middle is read
 * until it changes, then read again once the viewer has settled and checked
 * to be the row before moved sideways (a pan, not some other change).
 * Prints, for each pan, the milliseconds from the move to the changed row
 * and the shift seen in pixels.
 *   pan-probe WINDOW [PANS]          (PANS defaults to 7)
 * Exit status 0 when every move panned, 1 when one changed nothing within
 * 5 s or something other than a sideways move, 2 for a wrong command line,
 * no display or no such window. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { Span = 1200, Compared = 100, LargestShift = 540, Step = 48 };

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

static int ReadRow(Display* display, Window root, int x, int y, unsigned long* row)
{
    XImage* image = XGetImage(display, root, x, y, Span, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    for (int i = 0; i < Span; ++i)
        row[i] = XGetPixel(image, i, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return 1;
}

/* The shift d (either way, 1 to LargestShift) for which the middle of the
 * new row is the old one moved by d pixels, or 0 where there is none. */
static int ShiftOf(const unsigned long* before, const unsigned long* after)
{
    for (int d = 1; d <= LargestShift; ++d)
        for (int sign = -1; sign <= 1; sign += 2) {
            int same = 1;
            for (int i = (Span - Compared) / 2; i < (Span + Compared) / 2 && same; ++i)
                same = after[i] == before[i + sign * d];
            if (same)
                return sign * d;
        }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: pan-probe WINDOW [PANS]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "pan-probe: no display\n");
        return 2;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const int pans = argc > 2 ? atoi(argv[2]) : 7;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width < Span || pans < 1) {
        fprintf(stderr, "pan-probe: no such window, or one narrower than %d pixels\n", Span);
        return 2;
    }
    const Window root = DefaultRootWindow(display);
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(display, window, root, 0, 0, &left, &top, &child);
    const int x = left + attributes.width / 2 - Span / 2, y = top + attributes.height / 2;
    // The pointer starts right of the middle, so that the pans stay inside.
    int pointer = left + attributes.width / 2 + pans * Step / 2;
    XTestFakeMotionEvent(display, -1, pointer, y + 40, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    usleep(300000);
    int status = 0;
    unsigned long before[Span], after[Span];
    for (int pan = 0; pan < pans && status == 0; ++pan) {
        if (!ReadRow(display, root, x, y, before)) {
            status = 2;
            break;
        }
        pointer -= Step;
        XTestFakeMotionEvent(display, -1, pointer, y + 40, CurrentTime);
        XFlush(display);
        const double start = Now();
        status = 1;
        while (Now() - start < 5000) {
            if (!ReadRow(display, root, x, y, after)) {
                status = 2;
                break;
            }
            if (memcmp(before, after, sizeof before) != 0) {
                const double ms = Now() - start;
                usleep(300000); /* whatever was still being drawn has ended by now */
                ReadRow(display, root, x, y, after);
                const int shift = ShiftOf(before, after);
                printf("%.2f %d\n", ms, shift);
                status = shift != 0 ? 0 : 1;
                break;
            }
        }
        if (status == 1 && Now() - start >= 5000)
            printf("timeout 0\n");
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return status;
}
