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

# quor_include_wall(FOLDER <folder> LAYERS <names...> FILES <files...>): configuring fails when one
# of FILES includes a file of the named layers of the source tree (a path starting with "src/",
# say) or reaches out of FOLDER by its own path ("../src/devIo.h", an absolute path). What a
# layer may see is then what its targets' include folders hold, and nothing by a detour.
function(quor_include_wall)
  cmake_parse_arguments(WALL "" "FOLDER" "LAYERS;FILES" ${ARGN})
  list(JOIN WALL_LAYERS "|" layers)
  set(include_line "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
  foreach(file ${WALL_FILES})
    get_filename_component(folder ${file} DIRECTORY)
    file(STRINGS ${file} lines REGEX "${include_line}")
    foreach(line ${lines})
      string(REGEX MATCH "${include_line}" ignored "${line}")
      set(included "${CMAKE_MATCH_1}")
      if(included MATCHES "^(${layers})/")
        message(FATAL_ERROR "${file} includes ${included}: nothing in ${WALL_FOLDER} includes ${WALL_LAYERS}")
      endif()
      if(IS_ABSOLUTE "${included}" OR included MATCHES "(^|/)\\.\\.(/|$)")
        get_filename_component(reached "${included}" ABSOLUTE BASE_DIR "${folder}")
        string(FIND "${reached}/" "${WALL_FOLDER}/" at)
        if(NOT at EQUAL 0)
          message(FATAL_ERROR "${file} includes ${included}, which is outside ${WALL_FOLDER}")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
