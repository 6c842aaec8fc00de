// The library the recorder forwards to: the operations as members,
// so that a library loaded here and one bound on Windows look alike.
#ifndef RECORDER_WHEEL_LIBRARY_H
#define RECORDER_WHEEL_LIBRARY_H

#include <memory>
#include <string>

#include "contract/failed_call.h"
#include "interface/zelm.h"

namespace recorder {

class wheel_library {
 public:
  wheel_library() = default;
  virtual ~wheel_library() = default;
  wheel_library(const wheel_library &) = delete;
  wheel_library &operator=(const wheel_library &) = delete;

#define ZELM_RECORDER_MEMBER(name, result, parameters, arguments, bytes) \
  virtual result name parameters = 0;
  ZELM_OPERATIONS(ZELM_RECORDER_MEMBER)
#undef ZELM_RECORDER_MEMBER

  // The library's file, as the system names it; empty for none.
  [[nodiscard]] virtual std::string file() const { return ""; }
};

// A library with no wheel: what the recorder forwards to when the real one
// cannot be loaded or bound.
class no_library final : public wheel_library {
 public:
#define ZELM_RECORDER_MEMBER(name, result, parameters, arguments, bytes) \
  result name parameters override {                                      \
    unused arguments;                                                    \
    return contract::failed_result<result>();                            \
  }
  ZELM_OPERATIONS(ZELM_RECORDER_MEMBER)
#undef ZELM_RECORDER_MEMBER

 private:
  template <typename... arguments>
  static void unused(const arguments &... /*values*/) {}
};

// What every build of the recorder exports beside the operations, and no
// other library: a real library that has it is a recorder (this one under
// another name, a copy, another build), whose calls would come back here.
// recorder_exports.cpp defines it; the export map lists it.
constexpr const char *recorder_marker = "zelm_recorder_build";

// Why a real library cannot be used, when its calls come back here.
constexpr const char *leads_back = "leads back into the recorder";

// The library at `path`, loaded apart from the program's own symbols, with
// its operations resolved. Null, and `reason` says why (one line, no
// newline, without the path), when it cannot be loaded or lacks one of them,
// or when it is a build of the recorder.
std::unique_ptr<wheel_library> load_library(const std::string &path,
                                            std::string &reason);

}  // namespace recorder

#endif  // RECORDER_WHEEL_LIBRARY_H
