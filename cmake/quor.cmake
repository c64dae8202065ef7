# Helpers shared by the CMake files of the project.

# quor_warnings(target): our warning set, no warnings allowed to pile up in our own code.
function(quor_warnings target)
  target_compile_options(${target} PRIVATE ${QUOR_WARNINGS})
endfunction()

# quor_product_warnings(target): the set for what ships (library, platform, simulator, console):
# the stricter warnings as well, and errors when QUOR_WERROR is on.
function(quor_product_warnings target)
  target_compile_options(${target} PRIVATE ${QUOR_WARNINGS} ${QUOR_STRICT_WARNINGS})
  if(QUOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
