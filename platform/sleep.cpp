#include "sleep.h"

#include <chrono>
#include <thread>

extern "C" __attribute__((visibility("default"))) void Sleep(
    unsigned long milliseconds) {
  // sleep_for resumes after signals, so the pause is never cut short.
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
