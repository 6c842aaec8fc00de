/*
 * Swaps stdout for a memory stream while the object lives, so a run's printed output can be read
 * back.
 */
#include "fuzz/output_capture.h"

#include <cstdlib>

#if !defined(__GLIBC__)
// cppcheck-suppress preprocessorErrorDirective
#error "the fuzz target captures standard output the glibc way"
#endif

namespace fuzz {

captured_stdout::captured_stdout() : saved_{stdout} {
  static_cast<void>(std::fflush(saved_));
  stream_ = open_memstream(&buffer_, &size_);
  if (stream_ == nullptr) {
    std::perror("zelm_fuzz: open_memstream");
    std::abort();
  }
  stdout = stream_;
}

captured_stdout::~captured_stdout() {
  // Restored before the close, so stdout never names a closed stream.
  stdout = saved_;
  static_cast<void>(std::fclose(stream_));
  std::free(buffer_);
}

std::string captured_stdout::text() {
  // The flush brings buffer_ and size_ up to date with what was written.
  static_cast<void>(std::fflush(stream_));
  return std::string(buffer_, size_);
}

}  // namespace fuzz
