#include "platform/sleep.h"

#include <errno.h>
#include <time.h>

__attribute__((visibility("default"))) void Sleep(unsigned long milliseconds) {
  struct timespec left;
  left.tv_sec = (time_t)(milliseconds / 1000);
  left.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
  /* As the platform's own pause: a signal does not cut it short. */
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
