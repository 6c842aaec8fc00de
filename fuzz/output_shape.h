// The shape of a run's standard output: report lines in the system's
// formats, then either the name lists or one failure message with nothing
// after it.
#ifndef FUZZ_OUTPUT_SHAPE_H
#define FUZZ_OUTPUT_SHAPE_H

#include <string_view>

namespace fuzz {

enum class run_ending {
  failure_message,  // unterminated, the last text of the run
  name_lists,       // 11 wheel lines, each followed by its 8 filter lines
};

// Free text (serials, names, the wheel id) may hold any byte, newlines
// included, so the output is matched against the formats as a whole rather
// than line by line. A printed name longer than a slot's 8 bytes fails.
bool has_run_shape(std::string_view output, run_ending ending);

}  // namespace fuzz

#endif  // FUZZ_OUTPUT_SHAPE_H
