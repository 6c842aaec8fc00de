/* The platform's pause of the calling thread, in milliseconds. */
#ifndef PLATFORM_SLEEP_H
#define PLATFORM_SLEEP_H

#if defined(_WIN32)
#  include <windows.h>
#else
/* Windows provides Sleep in a system library; here a small shared library of
   ours stands in for it, so that it can be swapped like any system library. */
#  ifdef __cplusplus
extern "C" {
#  endif
void Sleep(unsigned long milliseconds);
#  ifdef __cplusplus
}
#  endif
#endif

#endif /* PLATFORM_SLEEP_H */
