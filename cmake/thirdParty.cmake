# The header-only libraries every target takes from one folder of the build: CLI11 (the console's
# arguments), nlohmann-json (the simulator's scenarios and state, the console's output),
# cpp-httplib (the web console's server) and toml++ (the monitor's
# configuration). The folder holds links to them alone, because the cross
# build must not see the system's /usr/include, which would shadow MinGW's headers. The HTTP
# library's header is the one scripts/setup took from Debian's source package and checked.
set(QUOR_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${QUOR_THIRD_PARTY_INCLUDE})
set(QUOR_THIRD_PARTY_HEADERS /usr/include/CLI /usr/include/nlohmann /usr/local/include/quor-httplib/httplib.h
    /usr/include/toml++)
# The Windows build's SQLite and libcurl headers come with the libraries scripts/setup built for
# MinGW from Debian's source packages; the host build uses Debian's i386 packages.
set(QUOR_MINGW_LIBS /usr/local/quor-mingw)
if(WIN32)
  foreach(needed sqlite/sqlite3.c curl/lib/libcurl.a)
    if(NOT EXISTS ${QUOR_MINGW_LIBS}/${needed})
      message(FATAL_ERROR "the build needs ${QUOR_MINGW_LIBS}/${needed} (run scripts/setup)")
    endif()
  endforeach()
  list(APPEND QUOR_THIRD_PARTY_HEADERS ${QUOR_MINGW_LIBS}/sqlite/sqlite3.h ${QUOR_MINGW_LIBS}/curl/include/curl)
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
