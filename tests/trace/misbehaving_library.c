/* A wheel library that misbehaves in the call the test names:
   ZELM_TEST_MISDEED="<operation> <deed>" makes that operation
     segv      write through a null pointer
     bus       read a mapped page past the end of its file (not on Windows)
     ill       run an undefined instruction
     fpe       divide by zero
     abort     call abort()
     raise     raise SIGILL (on Windows: an illegal instruction's exception)
     overflow  recurse until the stack runs out
     hang      never return
     thread    start a thread of its own that reads the status three times
               by get_zelm_status's exported name, and keep the wheel homing
               until it has (not on Windows)
     descriptors  close descriptors 3 to 255 and open a log of its own, the
               file ZELM_TEST_LOG names, which takes the lowest of them, and
               write a line into it (not on Windows)
     fork      fork: the child goes on with the program's run, the parent
               waits for it to end first (not on Windows)
   Otherwise one wheel of three filters, homed and moved at once. Built with
   -fsemantic-interposition, so that its thread's calls go through the PLT. */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "interface/zelm.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

static wchar_t serial[] = L"MIS-1";
static wheel_info device = {0x1a5c, 3, serial, NULL};
static struct zelm_wheel {
  int open;
} the_wheel, helper_wheel;
static atomic_int reads;
static atomic_int helper_reads;
static atomic_int homing;
static atomic_int position;

/* Read the first time a call looks: before the thread of its own starts. */
static const char *misdeed;

static int null_target;
static int *volatile nowhere;
static volatile int dividend = 1; /* 1 / x is no division to the compiler */
static volatile int zero;
static volatile int depth_limit;

/* NOLINTNEXTLINE(misc-no-recursion): the stack overflow it is for */
static int deeper(int depth) {
  volatile char room[4096];
  room[0] = (char)depth;
  if (depth_limit != 0 && depth > depth_limit) return 0;
  return deeper(depth + 1) + room[0];
}

#if !defined(_WIN32)
static void *read_three_times(void *unused) {
  wheel_status status;
  (void)unused;
  for (int read = 0; read < 3; ++read) {
    (void)get_zelm_status(&helper_wheel, &status);
    atomic_fetch_add_explicit(&helper_reads, 1, memory_order_relaxed);
  }
  return NULL;
}
#endif

static int misbehaves(const char *operation, const char *deed) {
  if (misdeed == NULL) {
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment */
    const char *const given = getenv("ZELM_TEST_MISDEED");
    misdeed = given != NULL ? given : "";
  }
  const size_t length = strlen(operation);
  return strncmp(misdeed, operation, length) == 0 && misdeed[length] == ' ' &&
         strcmp(misdeed + length + 1, deed) == 0;
}

static void misbehave(const char *operation) {
  if (misbehaves(operation, "segv")) *nowhere = null_target;
  if (misbehaves(operation, "ill")) __builtin_trap();
  if (misbehaves(operation, "fpe")) null_target = dividend / zero;
  if (misbehaves(operation, "abort")) abort();
#if defined(_WIN32)
  if (misbehaves(operation, "raise"))
    RaiseException(EXCEPTION_ILLEGAL_INSTRUCTION, EXCEPTION_NONCONTINUABLE, 0, NULL);
#else
  if (misbehaves(operation, "raise")) (void)raise(SIGILL);
#endif
  if (misbehaves(operation, "overflow")) null_target = deeper(0);
#if defined(_WIN32)
  if (misbehaves(operation, "hang"))
    for (;;) Sleep(INFINITE);
#else
  if (misbehaves(operation, "hang"))
    for (;;) pause();
  if (misbehaves(operation, "bus")) {
    FILE *const empty = tmpfile();
    const volatile char *const page =
        mmap(NULL, 4096, PROT_READ, MAP_SHARED, fileno(empty), 0);
    null_target = (unsigned char)page[0];
  }
  if (misbehaves(operation, "descriptors")) {
    for (int descriptor = 3; descriptor < 256; ++descriptor) (void)close(descriptor);
    /* NOLINTNEXTLINE(concurrency-mt-unsafe): nothing sets the environment */
    const char *const log = getenv("ZELM_TEST_LOG");
    const int own = open(log != NULL ? log : "/dev/null",
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    static const char line[] = "the library's own log\n";
    if (own >= 0) (void)write(own, line, sizeof line - 1);
  }
  if (misbehaves(operation, "fork")) {
    const pid_t child = fork();
    if (child > 0) (void)waitpid(child, NULL, 0);
  }
  if (misbehaves(operation, "thread")) {
    pthread_t helper;
    atomic_store_explicit(&homing, 1, memory_order_relaxed);
    if (pthread_create(&helper, NULL, read_three_times, NULL) == 0)
      (void)pthread_detach(helper);
  }
#endif
}

static void put_name(char *slot, const char *name) {
  while (*name != '\0') *slot++ = *name++;
  *slot = '\0';
}

ZELM_EXPORT wheel_info *ZELM_CALL enumerate_wheels(void) {
  misbehave("enumerate_wheels");
  return &device;
}

ZELM_EXPORT int32_t ZELM_CALL wheels_free_enumeration(wheel_info *head) {
  (void)head;
  misbehave("wheels_free_enumeration");
  return 0;
}

ZELM_EXPORT wheel_handle ZELM_CALL open_zelm(uint16_t type_id_1,
                                             uint16_t type_id_2,
                                             const wchar_t *serial_number) {
  (void)type_id_1;
  (void)type_id_2;
  (void)serial_number;
  misbehave("open_zelm");
  the_wheel.open = 1;
  return &the_wheel;
}

ZELM_EXPORT int32_t ZELM_CALL close_zelm(wheel_handle wheel) {
  misbehave("close_zelm");
  wheel->open = 0;
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL exit_zelm(void) {
  misbehave("exit_zelm");
  return 0;
}

/* The thread of its own reads report ids from 200, the program from 100;
   the wheel homes until the thread has made its three reads. */
/* cppcheck-suppress constParameter ; the interface's type */
ZELM_EXPORT int32_t ZELM_CALL get_zelm_status(wheel_handle wheel,
                                              wheel_status *status) {
  misbehave("get_zelm_status");
  *status = (wheel_status){0};
  if (wheel == &helper_wheel) {
    status->report_id = (int16_t)(200 + atomic_load_explicit(
                                            &helper_reads, memory_order_relaxed));
    return 0;
  }
  status->report_id = (int16_t)(100 + atomic_fetch_add_explicit(
                                          &reads, 1, memory_order_relaxed));
  if (atomic_load_explicit(&homing, memory_order_relaxed) &&
      atomic_load_explicit(&helper_reads, memory_order_relaxed) == 3)
    atomic_store_explicit(&homing, 0, memory_order_relaxed);
  status->homing = (uint8_t)atomic_load_explicit(&homing, memory_order_relaxed);
  status->homed = (uint8_t)!status->homing;
  status->position =
      (int16_t)atomic_load_explicit(&position, memory_order_relaxed);
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL get_zelm_description(
    wheel_handle wheel, wheel_description *description) {
  (void)wheel;
  misbehave("get_zelm_description");
  *description = (wheel_description){0};
  description->report_id = 11;
  description->filter_count = 3;
  description->wheel_id = 'C';
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL clear_error_zelm(wheel_handle wheel) {
  (void)wheel;
  misbehave("clear_error_zelm");
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL home_zelm(wheel_handle wheel) {
  (void)wheel;
  atomic_store_explicit(&position, 1, memory_order_relaxed);
  misbehave("home_zelm");
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL move_zelm(wheel_handle wheel, int32_t target) {
  (void)wheel;
  misbehave("move_zelm");
  atomic_store_explicit(&position, target, memory_order_relaxed);
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL read_wheel_names_zelm(wheel_handle wheel,
                                                    wheel_name_table *names) {
  (void)wheel;
  misbehave("read_wheel_names_zelm");
  put_name(names->names[0], "WHEEL");
  return 0;
}

ZELM_EXPORT int32_t ZELM_CALL read_filter_names_zelm(wheel_handle wheel,
                                                     uint8_t letter,
                                                     filter_name_table *names) {
  (void)wheel;
  (void)letter;
  misbehave("read_filter_names_zelm");
  put_name(names->names[0], "CLEAR");
  return 0;
}
