/* The floor for recording a call: the two lines the recorder writes for it,
   the `calling:` line and the call's own, each in one write(2), appended to
   a regular file opened as the recorder opens its trace. Prints nanoseconds
   per pair of lines, the best of several rounds.

   Usage: zelm-bench-write-pairs FILE CALLING_LINE CALL_LINE [CALLS]
   (each line with its LF) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now_ns(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec * 1e9 + (double)now.tv_nsec;
}

int main(int argc, char **argv) {
  const char *first;
  const char *second;
  size_t first_size;
  size_t second_size;
  long calls = 200000;
  double best = 1e300;
  int round;
  int file;
  if (argc != 4 && argc != 5) return 2;
  first = argv[2];
  second = argv[3];
  first_size = strlen(first);
  second_size = strlen(second);
  if (argc == 5) calls = strtol(argv[4], NULL, 10);
  if (calls <= 0) return 2;
  file = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) return 1;
  for (round = 0; round < 5; ++round) {
    const double start = now_ns();
    long call;
    double spent;
    for (call = 0; call < calls; ++call) {
      if (write(file, first, first_size) != (ssize_t)first_size ||
          write(file, second, second_size) != (ssize_t)second_size)
        return 1;
    }
    spent = (now_ns() - start) / (double)calls;
    if (spent < best) best = spent;
  }
  printf("%.0f\n", best);
  return close(file) == 0 ? 0 : 1;
}
