/* The floor for writing a command's output: as many bytes as it wrote, into
   a new file beside the one named, 64 KiB a write(2), which then takes that
   file's place by a rename, as zelm-trace puts its output in place.

   Usage: zelm-bench-write-file NEW_FILE FILE BYTES */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static const char block[1 << 16];
  long long left;
  int file;
  if (argc != 4) return 2;
  left = strtoll(argv[3], NULL, 10);
  file = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) return 1;
  while (left > 0) {
    const size_t size = left < (long long)sizeof block ? (size_t)left : sizeof block;
    const ssize_t wrote = write(file, block, size);
    if (wrote <= 0) return 1;
    left -= wrote;
  }
  if (close(file) != 0 || rename(argv[1], argv[2]) != 0) return 1;
  return 0;
}
