# ASan and UBSan: one set of flags for the sanitizer build, which applies
# them to everything it makes, the simulator included, and for the fuzz
# build, which applies them to the fuzzed code.
set(ZELM_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)

option(ZELM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZELM_SANITIZE)
  add_compile_options(${ZELM_SANITIZER_FLAGS})
  add_link_options(${ZELM_SANITIZER_FLAGS})
endif()
