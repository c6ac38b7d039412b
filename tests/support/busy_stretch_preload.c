/* Notes how long a program's main thread works without waiting for events, for tests of the real
 * window's responsiveness: a frame that waits for something inside shows as a long stretch.
 *
 * Loaded with LD_PRELOAD, it stands in front of SDL's waits for events (SDL_WaitEvent and
 * SDL_WaitEventTimeout, where the window's loop sleeps between frames): every stretch from the end
 * of one wait to the start of the next that lasts at least DZ_BUSY_MIN_US microseconds (default
 * 5,000) is appended to the file named by DZ_BUSY_FILE as "<start> <end>\n", nanoseconds of the
 * monotonic clock (CLOCK_MONOTONIC, which the test reads too). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long long last_wait_end;
static long long shortest = -1;
static int busy_fd = -2;

static long long now_ns(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return (long long)at.tv_sec * 1000000000LL + at.tv_nsec;
}

static void note_wait_start(void) {
    const long long start = now_ns();
    if (busy_fd == -2) {
        const char* path = getenv("DZ_BUSY_FILE");
        const char* least = getenv("DZ_BUSY_MIN_US");
        busy_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
        shortest = (least ? atoll(least) : 5000) * 1000LL;
    }
    if (busy_fd < 0 || last_wait_end == 0 || start - last_wait_end < shortest) return;
    char line[64];
    const int length = snprintf(line, sizeof line, "%lld %lld\n", last_wait_end, start);
    if (write(busy_fd, line, (size_t)length) != length) {
        /* Best effort: a test that cannot read the stretches fails on its own. */
    }
}

int SDL_WaitEventTimeout(void* event, int timeout) {
    static int (*real_wait)(void*, int);
    if (!real_wait) real_wait = (int (*)(void*, int))dlsym(RTLD_NEXT, "SDL_WaitEventTimeout");
    note_wait_start();
    const int got = real_wait ? real_wait(event, timeout) : 0;
    last_wait_end = now_ns();
    return got;
}

int SDL_WaitEvent(void* event) {
    static int (*real_wait)(void*);
    if (!real_wait) real_wait = (int (*)(void*))dlsym(RTLD_NEXT, "SDL_WaitEvent");
    note_wait_start();
    const int got = real_wait ? real_wait(event) : 0;
    last_wait_end = now_ns();
    return got;
}
