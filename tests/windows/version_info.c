/* Prints what Windows reads of each file's version resource, one line per
   file, its fields separated by tabs: the path, the fixed file and product
   versions (a.b.c.d), then the FileVersion, ProductVersion,
   FileDescription and OriginalFilename strings of its first translation.
   A file without one gets "none" after its path. */
#include <stdio.h>

#include <windows.h>

static const char *string_value(void *data, const WORD *translation,
                                const char *name) {
  char path[128];
  char *value = NULL;
  UINT length = 0;
  (void)snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s",
                 translation[0], translation[1], name);
  if (!VerQueryValueA(data, path, (void **)&value, &length) || length == 0)
    return "";
  return value;
}

static void print_version(const char *file) {
  static char data[65536];
  VS_FIXEDFILEINFO *fixed = NULL;
  WORD *translation = NULL;
  UINT length = 0;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(file, &ignored);
  if (size == 0 || size > sizeof data ||
      !GetFileVersionInfoA(file, 0, size, data) ||
      !VerQueryValueA(data, "\\", (void **)&fixed, &length) ||
      length < sizeof *fixed ||
      !VerQueryValueA(data, "\\VarFileInfo\\Translation",
                      (void **)&translation, &length) ||
      length < 2 * sizeof *translation) {
    printf("%s\tnone\n", file);
    return;
  }
  printf("%s\t%lu.%lu.%lu.%lu\t%lu.%lu.%lu.%lu\t%s\t%s\t%s\t%s\n", file,
         fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xffff,
         fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xffff,
         fixed->dwProductVersionMS >> 16, fixed->dwProductVersionMS & 0xffff,
         fixed->dwProductVersionLS >> 16, fixed->dwProductVersionLS & 0xffff,
         string_value(data, translation, "FileVersion"),
         string_value(data, translation, "ProductVersion"),
         string_value(data, translation, "FileDescription"),
         string_value(data, translation, "OriginalFilename"));
}

int main(int argc, char **argv) {
  int index;
  for (index = 1; index < argc; ++index) print_version(argv[index]);
  return 0;
}
