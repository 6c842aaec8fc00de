# ASan and UBSan over everything the build makes, the simulator included.
option(ZELM_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ZELM_SANITIZE)
  set(zelm_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${zelm_sanitizer_flags})
  add_link_options(${zelm_sanitizer_flags})
endif()
