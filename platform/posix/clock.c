#include "platform/clock.h"

#include <time.h>

unsigned long long zelm_clock_ms(void) {
  struct timespec now;
  /* The monotonic clock does not fail where this builds; should it, the
     calendar clock still moves on, so that a wait still ends. */
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
    return (unsigned long long)time(NULL) * 1000ULL;
  return (unsigned long long)now.tv_sec * 1000ULL +
         (unsigned long long)now.tv_nsec / 1000000ULL;
}
