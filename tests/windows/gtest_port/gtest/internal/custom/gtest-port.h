// googletest's port header for a MinGW build with the win32 thread model.
// googletest builds its own mutexes on Win32 there, but its Notification
// needs std::mutex and std::condition_variable, which that runtime lacks:
// this one waits on a Win32 event instead.
#ifndef ZELM_GTEST_CUSTOM_PORT_H
#define ZELM_GTEST_CUSTOM_PORT_H

#include <windows.h>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(event_); }
  Notification(const Notification &) = delete;
  Notification &operator=(const Notification &) = delete;

  void Notify() { SetEvent(event_); }
  void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

 private:
  HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#endif  // ZELM_GTEST_CUSTOM_PORT_H
