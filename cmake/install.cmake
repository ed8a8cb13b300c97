# Installation: the library, its public headers, the tool, a CMake package
# (find_package(axe) -> axe::axe) and a pkg-config file (axe.pc).
include(CMakePackageConfigHelpers)

install(TARGETS axe EXPORT axeTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  include/axe/o_axe.h
  include/axe/params.h
  include/axe/host.h
  include/axe/records.h
  include/axe/text.h
  include/axe/working.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/axe)
if(TARGET axe_tool)
  install(TARGETS axe_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # What axe hands PostgreSQL and the service to.
  install(TARGETS axe_full RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/axe)
endif()

set(AXE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/axe)
install(EXPORT axeTargets NAMESPACE axe:: DESTINATION ${AXE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/axeConfig.cmake.in
  ${PROJECT_BINARY_DIR}/axeConfig.cmake INSTALL_DESTINATION ${AXE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/axeConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/axeConfig.cmake ${PROJECT_BINARY_DIR}/axeConfigVersion.cmake
  DESTINATION ${AXE_CMAKE_DIR})

# Relative to the .pc file, so that the installed tree can be moved.
file(RELATIVE_PATH AXE_PC_TO_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
configure_file(${PROJECT_SOURCE_DIR}/cmake/axe.pc.in ${PROJECT_BINARY_DIR}/axe.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/axe.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
