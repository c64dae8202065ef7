# The build's own rules, run as a test: the include wall of cmake/quor.cmake on a table of include
# lines (as a console source in tools/serve/ would write them), and no "_WIN32" in the shipped
# sources outside platform/ (the public header, which a console compiles on its own, excepted).
# Arguments: SOURCE_DIR, WORK (a scratch folder). With WALL_CASE: one wall run on that file.
if(DEFINED WALL_CASE)
  include(${SOURCE_DIR}/cmake/quor.cmake)
  quor_include_wall(FOLDER ${WORK}/tools LAYERS src sim Shared platform FILES ${WALL_CASE})
  return()
endif()

set(failures "")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tools/serve)
set(case ${WORK}/tools/serve/case.cpp)
# Each case: pass or fail, then the line. The console's own headers, quor.h, its platform's headers
# and the libraries' pass; anything of the layers below, by any spelling, does not.
set(cases
    "pass|#include \"quor.h\""
    "pass|#include \"../console.h\""
    "pass|#include \"terminal.h\""
    "pass|#include <nlohmann/json.hpp>"
    "fail|#include \"src/devIo.h\""
    "fail|#include \"src/quor.h\""
    "fail|#include \"../../src/devIo.h\""
    "fail|  #  include <sim/model.h>"
    "fail|#include \"Shared/leBytes.h\""
    "fail|#include \"platform/os.h\""
    "fail|#include \"${SOURCE_DIR}/src/devIo.h\"")
foreach(entry ${cases})
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} expected)
  math(EXPR from "${bar} + 1")
  string(SUBSTRING "${entry}" ${from} -1 line)
  file(WRITE ${case} "// a console source\n${line}\nint x;\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DWORK=${WORK} -DWALL_CASE=${case}
                          -P ${CMAKE_CURRENT_LIST_FILE}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE said)
  if(status EQUAL 0)
    set(outcome pass)
  else()
    set(outcome fail)
  endif()
  if(NOT outcome STREQUAL expected)
    string(APPEND failures "the wall should ${expected} '${line}', but it did ${outcome}: ${said}\n")
  elseif(outcome STREQUAL fail AND NOT said MATCHES "case.cpp includes")
    string(APPEND failures "the wall refused '${line}' without naming the file and the include: ${said}\n")
  endif()
endforeach()

file(GLOB_RECURSE shipped ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/Shared/*.cpp
     ${SOURCE_DIR}/Shared/*.h ${SOURCE_DIR}/sim/*.cpp ${SOURCE_DIR}/sim/*.h ${SOURCE_DIR}/tools/*.cpp
     ${SOURCE_DIR}/tools/*.h)
list(REMOVE_ITEM shipped ${SOURCE_DIR}/src/quor.h)
foreach(file ${shipped})
  file(STRINGS ${file} asks REGEX "_WIN32")
  if(asks)
    string(APPEND failures "${file} asks which system it is built for (${asks}): that is platform/'s, or a source per build\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
