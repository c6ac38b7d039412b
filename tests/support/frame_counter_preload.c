/* Counts the frames a program presents, for tests of the real program's frame pacing.
 *
 * Loaded with LD_PRELOAD, it stands in front of SDL's buffer swap: every swap is passed on to
 * SDL and counted, and the count is written (as 20 digits and a line feed, over the previous
 * one) into the file named by DZ_FRAME_COUNT_FILE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static long presented;
static int count_fd = -2;

void SDL_GL_SwapWindow(void* window) {
    static void (*real_swap)(void*);
    if (!real_swap) real_swap = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (real_swap) real_swap(window);
    ++presented;
    if (count_fd == -2) {
        const char* path = getenv("DZ_FRAME_COUNT_FILE");
        count_fd = path ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : -1;
    }
    if (count_fd >= 0) {
        char text[32];
        const int length = snprintf(text, sizeof text, "%020ld\n", presented);
        if (pwrite(count_fd, text, (size_t)length, 0) != length) {
            /* The count is best effort: a test that cannot read it fails on its own. */
        }
    }
}
