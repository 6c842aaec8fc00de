// The real ZELM.dll bound through the Windows binding: every spelling of
// each operation, either calling convention.
#include <windows.h>

#include "process_facts.h"
#include "wheel_library.h"
#include "zelm_binding.h"

namespace zelm_recorder {

namespace {

class bound_library final : public wheel_library {
 public:
  explicit bound_library(const zelm_binding &binding) : binding_(binding) {}
  // The DLL stays loaded: handles and lists it gave out may still be in use
  // when the recorder is unloaded.
  ~bound_library() override = default;
  [[nodiscard]] std::string file() const override {
    return zelm_trace::module_path(binding_.operations[0]);
  }
  bound_library(const bound_library &) = delete;
  bound_library &operator=(const bound_library &) = delete;

#define ZELM_RECORDER_MEMBER(name, result, parameters, arguments, bytes) \
  result name parameters override {                                     \
    return zelm_forward::call<result>{                                  \
        binding_.operations[zelm_operation_##name]} arguments;          \
  }
  ZELM_OPERATIONS(ZELM_RECORDER_MEMBER)
#undef ZELM_RECORDER_MEMBER

 private:
  zelm_binding binding_;
};

}  // namespace

std::unique_ptr<wheel_library> load_library(const char *path,
                                            std::string &reason) {
  zelm_binding binding;
  char why[ZELM_BINDING_REASON_SIZE];
  if (!zelm_bind(path, &binding, why)) {
    reason = why;
    return nullptr;
  }
  if (GetProcAddress(static_cast<HMODULE>(binding.module), recorder_marker) !=
      nullptr) {
    reason = leads_back;
    zelm_unbind(&binding);
    return nullptr;
  }
  return std::make_unique<bound_library>(binding);
}

}  // namespace zelm_recorder
