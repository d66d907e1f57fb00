/* Preloaded (after the sanitizer runtime) into the tests that open windows:
   libraries the display, GL and desktop stacks load at run time stay mapped
   to the end, so the leak report can name the library that kept memory and
   the suppressions in lsan.supp can leave third-party leaks out. */
#define _GNU_SOURCE
#include <dlfcn.h>

int dlclose(void* handle) {
    (void)handle;
    return 0;
}
