/* A file system that fills and later has room again, for one file, put in
   front of the C library's write() by LD_PRELOAD:
     ZELM_TEST_FULL_FILE    the file (its device and inode, looked up at
                            each write, so it may be made after the start)
     ZELM_TEST_FULL_AFTER   how many writes to it go through whole; the next
                            takes the first half of its bytes, as a write
                            that fills a file system takes what fits
     ZELM_TEST_FULL_WRITES  how many writes after that fail with ENOSPC
                            before there is room again
   Writes to any other file go through untouched. */
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>

typedef ssize_t (*write_function)(int, const void *, size_t);

static long writes;

static long setting(const char *name) {
  /* NOLINTNEXTLINE(concurrency-mt-unsafe): set before the program starts */
  const char *const value = getenv(name);
  return value == NULL ? 0 : strtol(value, NULL, 10);
}

static int is_the_file(int descriptor) {
  /* NOLINTNEXTLINE(concurrency-mt-unsafe): as above */
  const char *const path = getenv("ZELM_TEST_FULL_FILE");
  struct stat named;
  struct stat facts;
  if (path == NULL || stat(path, &named) != 0 || fstat(descriptor, &facts) != 0)
    return 0;
  return named.st_dev == facts.st_dev && named.st_ino == facts.st_ino;
}

/* Defined here, not declared by <unistd.h>, whose names for its parameters
   are the C library's own. */
ssize_t write(int descriptor, const void *bytes, size_t size);

ssize_t write(int descriptor, const void *bytes, size_t size) {
  static write_function real_write;
  if (real_write == NULL) {
    /* The loader hands a function out as an object's address. */
    union {
      void *object;
      write_function function;
    } found;
    found.object = dlsym(RTLD_NEXT, "write");
    real_write = found.function;
  }
  if (!is_the_file(descriptor)) return real_write(descriptor, bytes, size);
  const long after = setting("ZELM_TEST_FULL_AFTER");
  const long made = writes++;
  if (made < after || made > after + setting("ZELM_TEST_FULL_WRITES"))
    return real_write(descriptor, bytes, size);
  if (made == after && size > 1) return real_write(descriptor, bytes, size / 2);
  errno = ENOSPC;
  return -1;
}
