// The real ZELM.dll bound through the Windows binding: every spelling of
// each operation, either calling convention.
#include <windows.h>

#include "platform/windows/zelm_binding.h"
#include "recorder/wheel_library.h"
#include "trace/process_facts.h"

namespace recorder {

namespace {

class bound_library final : public wheel_library {
 public:
  explicit bound_library(const platform::dll_binding &binding)
      : binding_(binding) {}
  // The DLL stays loaded: handles and lists it gave out may still be in use
  // when the recorder is unloaded.
  ~bound_library() override = default;
  [[nodiscard]] std::string file() const override {
    return trace::module_path(binding_.operations[0]);
  }
  bound_library(const bound_library &) = delete;
  bound_library &operator=(const bound_library &) = delete;

#define ZELM_RECORDER_MEMBER(name, result, parameters, arguments, bytes) \
  result name parameters override                                       \
      ZELM_FORWARDED_BODY(binding_.operations, name, result, arguments)
  ZELM_OPERATIONS(ZELM_RECORDER_MEMBER)
#undef ZELM_RECORDER_MEMBER

 private:
  platform::dll_binding binding_;
};

}  // namespace

std::unique_ptr<wheel_library> load_library(const std::string &path,
                                            std::string &reason) {
  platform::dll_binding binding;
  char why[platform::bind_reason_size];
  if (!platform::bind_dll(path.c_str(), &binding, why)) {
    reason = why;
    return nullptr;
  }
  if (GetProcAddress(static_cast<HMODULE>(binding.module), recorder_marker) !=
      nullptr) {
    reason = leads_back;
    platform::unbind_dll(&binding);
    return nullptr;
  }
  return std::make_unique<bound_library>(binding);
}

}  // namespace recorder
