/* The floor for reading a trace: a plain C loop that reads the file line by
   line and does nothing with the lines. */
#include <stdio.h>

int main(int argc, char **argv) {
  static char line[1 << 16];
  unsigned long lines = 0;
  FILE *file;
  if (argc != 2 || (file = fopen(argv[1], "rb")) == NULL) return 1;
  while (fgets(line, sizeof line, file) != NULL) ++lines;
  printf("%lu\n", lines);
  return fclose(file) == 0 ? 0 : 1;
}
