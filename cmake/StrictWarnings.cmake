# Warnings on in the project's own code, and fatal where they can be acted on:
# the developer presets and CI turn ZELM_WARNINGS_AS_ERRORS on. A packager's
# or another compiler's build still shows them, but a warning that a newer
# compiler adds does not stop it.
option(ZELM_WARNINGS_AS_ERRORS "Fail the build on a warning in the project's own code" OFF)

function(zelm_strict_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${ZELM_WARNINGS_AS_ERRORS}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic $<$<BOOL:${ZELM_WARNINGS_AS_ERRORS}>:-Werror>
      -Wshadow -Wconversion -Wsign-conversion -Wformat=2 -Wcast-qual
      -Wundef -Wnull-dereference -Wdouble-promotion
      # A switch over an enum names every value, so that a new operation or
      # kind is walked through each switch by the compiler.
      -Wswitch -Wswitch-enum
      $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
  endif()
endfunction()
