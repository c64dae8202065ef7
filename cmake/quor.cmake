# Helpers shared by the CMake files of the project.

# quor_warnings(target): our warning set, no warnings allowed to pile up in our own code.
function(quor_warnings target)
  target_compile_options(${target} PRIVATE ${QUOR_WARNINGS})
endfunction()
