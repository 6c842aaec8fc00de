// What writing an output is on every platform, once it is open: the C
// library's stream, in binary.
#include "zelm-trace/command_files.h"

#include <cerrno>
#include <cstring>

namespace zelm_trace {

namespace {

std::string reason(int error) {
  return std::strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
}

}  // namespace

output_file::output_file(const std::string &path, const file_identity &input) {
  if (identity_of(path).same(input))
    throw file_error(path == "-" ? "cannot write: standard output is the trace "
                                   "itself"
                                 : "cannot write: it is the trace itself");
  file_ = open_output(path);
  owned_ = path != "-";
}

output_file::~output_file() {
  if (owned_ && file_ != nullptr) static_cast<void>(std::fclose(file_));
}

void output_file::write(const std::string &text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size())
    throw file_error("cannot write: " + reason(errno));
}

void output_file::close() {
  const bool flushed = std::fflush(file_) == 0;
  const int error = errno;
  if (owned_) {
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed && flushed) throw file_error("cannot write: " + reason(errno));
  }
  if (!flushed) throw file_error("cannot write: " + reason(error));
}

}  // namespace zelm_trace
