// What writing an output is on every platform, once it is open: the C
// library's stream, in binary.
#include "zelm-trace/command_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "outside/files.h"

namespace zelm_trace {

namespace {

std::string reason(int error) {
  return std::strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
}

}  // namespace

file_identity identity_of(const std::string &path) {
  // A device's name is never opened, not even to look at it: the outside's
  // look says so.
  return path == "-" ? outside::identity_of_descriptor(1) : outside::identity_of(path);
}

output_file::output_file(const std::string &path, const file_identity &input) {
  if (identity_of(path).same(input))
    throw file_error(path == "-" ? "cannot write: standard output is the trace "
                                   "itself"
                                 : "cannot write: it is the trace itself");
  output_ = open_output(path);
  owned_ = path != "-";
}

output_file::~output_file() {
  if (!owned_ || output_.stream == nullptr) return;
  static_cast<void>(std::fclose(output_.stream));
  remove_temporary(output_);
}

// NOLINTNEXTLINE(readability-make-member-function-const): writes the file
void output_file::write(const char *bytes, std::size_t size) {
  if (std::fwrite(bytes, 1, size, output_.stream) != size)
    throw file_error("cannot write: " + reason(errno));
}

void output_file::close() {
  const bool flushed = std::fflush(output_.stream) == 0;
  const int error = errno;
  if (owned_) {
    const bool closed = std::fclose(output_.stream) == 0;
    const int close_error = errno;
    output_.stream = nullptr;
    if (!flushed || !closed) {
      remove_temporary(output_);
      throw file_error("cannot write: " + reason(flushed ? close_error : error));
    }
    put_in_place(output_);
    return;
  }
  if (!flushed) throw file_error("cannot write: " + reason(error));
}

// ---- Spools ----------------------------------------------------------------

namespace {

// Held in memory up to this, then in a file, written this much at a time.
constexpr std::size_t most_held = std::size_t{1} << 20;
constexpr std::size_t block = std::size_t{1} << 16;

}  // namespace

spool::~spool() = default;
spool::spool(spool &&other) noexcept = default;
spool &spool::operator=(spool &&other) noexcept = default;

void spool::write(std::string_view bytes) {
  held_.append(bytes);
  size_ += bytes.size();
  if (held_.size() < (file_ ? block : most_held)) return;
  if (!file_) file_ = std::make_unique<temporary_file>();
  file_->write(held_.data(), held_.size());
  held_.clear();
}

void spool::clear() {
  held_.clear();
  file_.reset();
  size_ = 0;
  held_read_ = 0;
  reading_ = false;
}

void spool::copy_to(output_file &out) {
  if (file_) {
    file_->write(held_.data(), held_.size());
    held_.clear();
    file_->rewind();
    std::string piece(block, '\0');
    while (const std::size_t got = file_->read(piece.data(), piece.size()))
      out.write(piece.data(), got);
    return;
  }
  out.write(held_);
}

std::size_t spool::read_back(char *into, std::size_t room) {
  if (!reading_ && file_) {
    file_->write(held_.data(), held_.size());
    held_.clear();
    file_->rewind();
  }
  reading_ = true;
  if (file_) return file_->read(into, room);
  const std::size_t got = std::min(room, held_.size() - held_read_);
  std::memcpy(into, held_.data() + held_read_, got);
  held_read_ += got;
  return got;
}

}  // namespace zelm_trace
