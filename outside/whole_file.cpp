#include "outside/files.h"

namespace outside {

std::string read_whole_file(const std::string &path, std::size_t largest,
                            const std::string &largest_text) {
  file_reader file(path, file_reader::by_name{});
  const auto too_large = [&] {
    throw file_error("larger than " + largest_text);
  };
  // A regular file too large is refused before any of it is read; a pipe,
  // or a file that grows meanwhile, once it passes the bound.
  if (file.regular_size() && *file.regular_size() > largest) too_large();
  std::string contents;
  char block[65536];
  for (;;) {
    const std::size_t got = file.read(block, sizeof block);
    if (got == 0) return contents;
    if (got > largest - contents.size()) too_large();
    contents.append(block, got);
  }
}

}  // namespace outside
