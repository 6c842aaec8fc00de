// The real library loaded with the system's dynamic loader.
#include <dlfcn.h>

#include "outside/files.h"
#include "recorder/wheel_library.h"
#include "trace/process_facts.h"

namespace recorder {

namespace {

class loaded_library final : public wheel_library {
 public:
  explicit loaded_library(
      const void *const (&operations)[ZELM_OPERATION_COUNT]) {
    for (int index = 0; index < ZELM_OPERATION_COUNT; ++index)
      operations_[index] = operations[index];
  }
  // The module stays loaded: handles and lists it gave out may still be in
  // use when the recorder is unloaded.
  ~loaded_library() override = default;
  [[nodiscard]] std::string file() const override {
    return trace::module_path(operations_[0]);
  }
  loaded_library(const loaded_library &) = delete;
  loaded_library &operator=(const loaded_library &) = delete;

  // The listed parameter and argument lists are spliced in whole.
  // NOLINTBEGIN(bugprone-macro-parentheses)
#define ZELM_RECORDER_MEMBER(name, result, parameters, arguments, bytes)    \
  result name parameters override {                                        \
    /* NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast) */      \
    return reinterpret_cast<result(ZELM_CALL *) parameters>(               \
        const_cast<void *>(operations_[zelm_operation_##name])) arguments; \
  }
  ZELM_OPERATIONS(ZELM_RECORDER_MEMBER)
#undef ZELM_RECORDER_MEMBER
  // NOLINTEND(bugprone-macro-parentheses)

 private:
  const void *operations_[ZELM_OPERATION_COUNT] = {};
};

}  // namespace

std::unique_ptr<wheel_library> load_library(const std::string &path,
                                            std::string &reason) {
  // The loader would wait for good on a pipe with no writer, and read a
  // device without end, wherever its search found one.
  reason = outside::library_path_fault(path);
  if (!reason.empty()) return nullptr;
  // Local: the real library's symbols must not stand in for the recorder's,
  // nor the recorder's for its.
  void *const module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the library is called from one thread
    const char *const why = dlerror();
    reason = std::string("cannot load: ") + (why != nullptr ? why : "unknown");
    return nullptr;
  }
  // Its dependencies are searched too: a library that links the recorder
  // in is as good as one.
  if (dlsym(module, recorder_marker) != nullptr) {
    reason = leads_back;
    dlclose(module);
    return nullptr;
  }
  const void *operations[ZELM_OPERATION_COUNT] = {};
  for (int index = 0; index < ZELM_OPERATION_COUNT; ++index) {
    const char *const name =
        zelm_operation_name(static_cast<zelm_operation>(index));
    operations[index] = dlsym(module, name);
    if (operations[index] == nullptr) {
      reason = std::string("has no operation ") + name;
      dlclose(module);
      return nullptr;
    }
  }
  return std::make_unique<loaded_library>(operations);
}

}  // namespace recorder
