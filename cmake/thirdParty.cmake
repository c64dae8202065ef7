# The header-only libraries every target takes from one folder of the build: CLI11 (the console's
# arguments), nlohmann-json (the simulator's scenarios and state, the console's output),
# cpp-httplib (the web console's server) and, for the host build's monitor, toml++ (its
# configuration). The folder holds links to them alone, because the cross
# build must not see the system's /usr/include, which would shadow MinGW's headers. The HTTP
# library's header is the one scripts/setup took from Debian's source package and checked.
set(QUOR_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${QUOR_THIRD_PARTY_INCLUDE})
set(QUOR_THIRD_PARTY_HEADERS /usr/include/CLI /usr/include/nlohmann /usr/local/include/quor-httplib/httplib.h)
if(QUOR_PLATFORM STREQUAL "host")
  list(APPEND QUOR_THIRD_PARTY_HEADERS /usr/include/toml++)
endif()
foreach(header ${QUOR_THIRD_PARTY_HEADERS})
  if(NOT EXISTS ${header})
    message(FATAL_ERROR "the build needs ${header} (run scripts/setup)")
  endif()
  get_filename_component(name ${header} NAME)
  file(CREATE_LINK ${header} ${QUOR_THIRD_PARTY_INCLUDE}/${name} SYMBOLIC)
endforeach()

add_library(quor_third_party INTERFACE)
target_include_directories(quor_third_party SYSTEM INTERFACE ${QUOR_THIRD_PARTY_INCLUDE})
