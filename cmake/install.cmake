# What a console's developer takes away: `cmake --install` lays out the library, its header, the
# simulator module and quorctl, with a CMake package (find_package(Quor), Quor::quor). The win32
# build also packs the same into a ZIP with CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QUOR_VERSION 7.0.0.1012)  # the library's own version numbers
set(QUOR_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quor)

# The library loads DriverSim from its own folder, so the module goes where the library goes.
if(QUOR_PLATFORM STREQUAL "host")
  set(QUOR_LIBRARY_DIR ${CMAKE_INSTALL_LIBDIR})
  # The installed console finds libquor.so and libquoros.so in the library folder.
  set_target_properties(quorctl PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  set_target_properties(quor_platform_installed PROPERTIES EXPORT_NAME quoros)
  # libquoros.so stands for the system's DLLs: the library needs it beside itself. The installed
  # one has no test controls.
  set(QUOR_EXPORTED quor quor_platform_installed)
else()
  set(QUOR_LIBRARY_DIR ${CMAKE_INSTALL_BINDIR})
  set(QUOR_EXPORTED quor)
endif()

install(TARGETS ${QUOR_EXPORTED} EXPORT QuorTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/src/quor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES $<TARGET_FILE:DriverSim> DESTINATION ${QUOR_LIBRARY_DIR})
install(TARGETS quorctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT QuorTargets NAMESPACE Quor:: DESTINATION ${QUOR_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/QuorConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/QuorConfig.cmake
                              INSTALL_DESTINATION ${QUOR_INSTALL_CMAKEDIR})
# The version file also refuses a consumer whose pointers are not 4 bytes.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QuorConfigVersion.cmake
                                 VERSION ${QUOR_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QuorConfig.cmake ${CMAKE_BINARY_DIR}/QuorConfigVersion.cmake
        DESTINATION ${QUOR_INSTALL_CMAKEDIR})

if(QUOR_PLATFORM STREQUAL "win32")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Quor)
  set(CPACK_PACKAGE_VENDOR Quor)
  set(CPACK_PACKAGE_VERSION ${QUOR_VERSION})
  set(CPACK_PACKAGE_FILE_NAME Quor-${QUOR_VERSION}-win32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "The storage-management library, its simulator module and console")
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
  include(CPack)
endif()

# The monitor: its example configuration, its Prometheus rules and, on Linux, its systemd unit.
install(FILES ${CMAKE_SOURCE_DIR}/docs/monitoring/monitor.example.toml ${CMAKE_SOURCE_DIR}/docs/monitoring/quor.rules.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/quor)
if(QUOR_PLATFORM STREQUAL "host")
  # Written at install time: the unit names the console where --prefix put it.
  install(CODE "
    file(READ \"${CMAKE_SOURCE_DIR}/dist/quor-monitor.service.in\" unit)
    string(REPLACE \"@QUOR_INSTALL_BIN@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" unit \"\${unit}\")
    set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/systemd/system/quor-monitor.service\")
    message(STATUS \"Installing: \${path}\")
    file(WRITE \"\${path}\" \"\${unit}\")
  ")
endif()
