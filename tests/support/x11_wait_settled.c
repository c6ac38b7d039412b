/* Waits until an X11 window's picture has settled: it is viewable, drawn (not all black, as
   before the first frame) and the same in two readings 200 ms apart. With --changed, the
   picture must first differ from the one read at the start, which is announced by the line
   "ready" on standard output: the caller then does what should change the window. For the
   shell checks of real windows, which wait for these instead of sleeping a fixed time.
   Usage: x11_wait_settled [--changed] <window id> [seconds, 30]; status 0 once settled, 1 when
   it did not settle in time, 2 on bad arguments or without a display. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int ignore_error(Display* display, XErrorEvent* event) {
    (void)display;
    (void)event;
    return 0;
}

/* The window's pixels as one block (malloc'ed, `*size` bytes), or NULL while it cannot be read:
   not viewable, or resized between the look at its size and the reading. */
static char* read_window(Display* display, Window window, size_t* size) {
    XWindowAttributes attributes;
    XImage* image = NULL;
    char* copy = NULL;
    XSync(display, False);
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
        image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes,
                          ZPixmap);
    XSync(display, False);
    if (!image) return NULL;
    *size = (size_t)image->bytes_per_line * (size_t)image->height;
    copy = malloc(*size);
    if (copy) memcpy(copy, image->data, *size);
    XDestroyImage(image);
    return copy;
}

static int drawn(const char* pixels, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (pixels[i]) return 1;
    return 0;
}

static int same(const char* a, size_t a_size, const char* b, size_t b_size) {
    return a && b && a_size == b_size && memcmp(a, b, a_size) == 0;
}

static double seconds_since(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

int main(int argc, char** argv) {
    const int changed = argc > 1 && strcmp(argv[1], "--changed") == 0;
    if (argc < 2 + changed) return 2;
    const Window window = (Window)strtoul(argv[1 + changed], NULL, 0);
    const double patience = argc > 2 + changed ? atof(argv[2 + changed]) : 30.0;
    Display* display = XOpenDisplay(NULL);
    if (!display || !window) return 2;
    XSetErrorHandler(ignore_error);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char* reference = NULL;
    size_t reference_size = 0;
    if (changed) {
        while (!(reference = read_window(display, window, &reference_size)) && seconds_since(&start) < patience)
            usleep(100000);
        printf("ready\n");
        fflush(stdout);
    }
    char* last = NULL;
    size_t last_size = 0;
    int settled = 0;
    for (;;) {
        size_t size = 0;
        char* pixels = read_window(display, window, &size);
        settled = same(pixels, size, last, last_size) && drawn(pixels, size) &&
                  !(changed && same(pixels, size, reference, reference_size));
        free(last);
        last = pixels;
        last_size = size;
        if (settled || seconds_since(&start) > patience) break;
        usleep(200000);
    }
    free(last);
    free(reference);
    XCloseDisplay(display);
    return settled ? 0 : 1;
}
