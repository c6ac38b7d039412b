/* Counts the frames a program presents, for tests of the real program's frame pacing.
 *
 * Loaded with LD_PRELOAD, it stands in front of SDL's buffer swap, and of the copy of part of
 * the back buffer to the window (GLX_MESA_copy_sub_buffer, looked up through SDL), which a
 * window that presents only its changed areas uses in place of a swap: every swap or copy is
 * passed on and counted, and the count is written (as 20 digits and a line feed, over the
 * previous one) into the file named by DZ_FRAME_COUNT_FILE. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static long presented;
static int count_fd = -2;

static void count_presented(void);

void SDL_GL_SwapWindow(void* window) {
    static void (*real_swap)(void*);
    if (!real_swap) real_swap = (void (*)(void*))dlsym(RTLD_NEXT, "SDL_GL_SwapWindow");
    if (real_swap) real_swap(window);
    count_presented();
}

typedef void (*CopySubBuffer)(void*, unsigned long, int, int, int, int);
static CopySubBuffer real_copy;

static void counted_copy(void* display, unsigned long drawable, int x, int y, int width, int height) {
    real_copy(display, drawable, x, y, width, height);
    count_presented();
}

void* SDL_GL_GetProcAddress(const char* name) {
    static void* (*real_lookup)(const char*);
    if (!real_lookup) real_lookup = (void* (*)(const char*))dlsym(RTLD_NEXT, "SDL_GL_GetProcAddress");
    void* found = real_lookup ? real_lookup(name) : NULL;
    if (found && name && strcmp(name, "glXCopySubBufferMESA") == 0) {
        real_copy = (CopySubBuffer)found;
        return (void*)counted_copy;
    }
    return found;
}

static void count_presented(void) {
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
