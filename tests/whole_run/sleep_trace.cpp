// Stands in for the platform's pause in whole-run tests: writes each pause
// into the call trace, then pauses as the real one does.
#include <chrono>
#include <string>
#include <thread>

#include "platform/sleep.h"
#include "trace/trace_file.h"

extern "C" __attribute__((visibility("default"))) void Sleep(
    unsigned long milliseconds) {
  zelm_trace_write(("Sleep(" + std::to_string(milliseconds) + ")").c_str());
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
