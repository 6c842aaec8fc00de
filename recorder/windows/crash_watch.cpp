// An unhandled exception: the filter writes the crash line of the call under
// way, then hands the exception to the filter that was there before, so that
// the process ends as it would have without the recorder.
#include <windows.h>

#include "recorder/crash_watch.h"

namespace recorder {

namespace {

const crash_watch *watched = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER before = nullptr;

LONG WINAPI on_crash(EXCEPTION_POINTERS *exception) {
  // "exception 0x%08lx", without the C library: its state may be what broke.
  char what[] = "exception 0x00000000";
  const DWORD code = exception->ExceptionRecord->ExceptionCode;
  for (unsigned digit = 0; digit < 8; ++digit)
    what[sizeof what - 2 - digit] = "0123456789abcdef"[(code >> (4 * digit)) & 0xfU];
  watched->crashed(what);
  return before != nullptr ? before(exception) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void watch_crashes(const crash_watch &watch) {
  if (watched != nullptr) return;
  watched = &watch;
  before = SetUnhandledExceptionFilter(on_crash);
}

}  // namespace recorder
