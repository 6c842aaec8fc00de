# Warnings on and fatal in the project's own code.
function(zelm_strict_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Werror
      -Wshadow -Wconversion -Wsign-conversion -Wformat=2 -Wcast-qual
      -Wundef -Wnull-dereference -Wdouble-promotion
      $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
  endif()
endfunction()
