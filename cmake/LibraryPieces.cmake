# A piece of code that goes into the project's shared libraries: built
# position-independent and hidden, so that each library exports the
# operations it means to and nothing of what it carries inside.
function(zelm_hidden_piece target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  zelm_strict_warnings(${target})
endfunction()
