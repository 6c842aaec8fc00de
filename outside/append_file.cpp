// What a trace's file is on every platform, once the platform has told its
// offset and its identity.
#include "outside/files.h"

namespace outside {

bool append_file::same_file() const { return identity().same(opened_); }

bool append_file::still_the_file() {
  if (descriptor_ < 0) return false;
  if (kind_ == kind::regular) {
    // Only this writer's writes move the offset of what it opened; another
    // file at the same number has its own.
    const std::int64_t at = offset();
    if (at >= 0 && at == offset_) return true;
    if (!same_file()) return false;
    // Another writer in the file moved the end before this one's last
    // write, or a process it forked wrote through the same open file.
    offset_ = at;
    return true;
  }
  return same_file();
}

}  // namespace outside
