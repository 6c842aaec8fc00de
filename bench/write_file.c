/* The floor for writing a command's output: as many bytes as it wrote, into
   a new file beside the one named, 64 KiB a write(2), which then takes that
   file's place by a rename, as zelm-trace puts its output in place.

   Usage: zelm-bench-write-file FILE BYTES */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static char block[1 << 16];
  char temporary[4096];
  long long left;
  int file;
  if (argc != 3) return 2;
  left = atoll(argv[2]);
  if (snprintf(temporary, sizeof temporary, "%s.write-file", argv[1]) >= (int)sizeof temporary)
    return 2;
  memset(block, ' ', sizeof block);
  file = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return 1;
  while (left > 0) {
    const size_t size = left < (long long)sizeof block ? (size_t)left : sizeof block;
    const ssize_t wrote = write(file, block, size);
    if (wrote <= 0) return 1;
    left -= wrote;
  }
  if (close(file) != 0 || rename(temporary, argv[1]) != 0) return 1;
  return 0;
}
