/* Prints the ANSI code page, for the tests of names that it cannot spell:
   a test of them shows nothing where the page can. */
#include <stdio.h>

#include <windows.h>

int main(void) {
  printf("%u\n", GetACP());
  return 0;
}
