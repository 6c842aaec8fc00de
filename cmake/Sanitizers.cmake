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

# ThreadSanitizer, in a build of its own (the tsan preset: only what the
# recorder's case of two threads needs); it does not mix with ASan.
option(ZELM_TSAN "Build with ThreadSanitizer" OFF)
if(ZELM_TSAN)
  if(ZELM_SANITIZE)
    message(FATAL_ERROR "ZELM_TSAN and ZELM_SANITIZE do not go together")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
