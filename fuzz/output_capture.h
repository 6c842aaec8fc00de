// Standard output of one run, held in memory. The run writes with
// std::printf, which goes through `stdout`; glibc lets that point at a memory
// stream for the run, without a system call. Standard error is untouched, so
// the fuzzer's and the sanitizers' reports still reach the console.
#ifndef FUZZ_OUTPUT_CAPTURE_H
#define FUZZ_OUTPUT_CAPTURE_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace fuzz {

class captured_stdout {
 public:
  captured_stdout();
  ~captured_stdout();
  captured_stdout(const captured_stdout &) = delete;
  captured_stdout &operator=(const captured_stdout &) = delete;

  // Everything written so far, NUL bytes included.
  std::string text();

 private:
  std::FILE *saved_ = nullptr;
  std::FILE *stream_ = nullptr;
  char *buffer_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace fuzz

#endif  // FUZZ_OUTPUT_CAPTURE_H
