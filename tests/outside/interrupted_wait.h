// Signals that keep coming while a test's thread waits on a pipe, as an
// interrupt comes to a program whose handler asks for SA_RESTART.
#ifndef TESTS_OUTSIDE_INTERRUPTED_WAIT_H
#define TESTS_OUTSIDE_INTERRUPTED_WAIT_H

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace zelm_test {

class interrupted_wait {
 public:
  // Sends SIGUSR1, handled with SA_RESTART, to the constructing thread every
  // 20 ms until destroyed, for 2 s at most; `writer`, a pipe's only writer
  // if given, is closed then, so that a wait no signal ends still ends.
  explicit interrupted_wait(int writer = -1) : target_(pthread_self()) {
    struct sigaction noted {};
    noted.sa_handler = [](int /*signal*/) {};
    noted.sa_flags = SA_RESTART;
    sigemptyset(&noted.sa_mask);
    sigaction(SIGUSR1, &noted, &before_);
    sender_ = std::thread([this, writer] {
      const auto give_up = std::chrono::steady_clock::now() +
                           std::chrono::seconds(2);
      while (!done_ && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done_) pthread_kill(target_, SIGUSR1);
      }
      if (writer >= 0) ::close(writer);
    });
  }
  interrupted_wait(const interrupted_wait &) = delete;
  interrupted_wait &operator=(const interrupted_wait &) = delete;
  ~interrupted_wait() {
    done_ = true;
    sender_.join();
    sigaction(SIGUSR1, &before_, nullptr);
  }

 private:
  pthread_t target_;
  struct sigaction before_ {};
  std::atomic<bool> done_{false};
  std::thread sender_;
};

}  // namespace zelm_test

#endif  // TESTS_OUTSIDE_INTERRUPTED_WAIT_H
