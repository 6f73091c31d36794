# Installed: the programs and scripts/depthup-parallel; the shared library,
# its headers and the package files that let find_package(depthup) (or
# pkg-config depthup) find it.
include(CMakePackageConfigHelpers)

install(TARGETS ${DEPTHUP_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(PROGRAMS scripts/depthup-parallel DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)

set(DEPTHUP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/depthup)
install(TARGETS depthup_library EXPORT depthupTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT depthupTargets NAMESPACE depthup:: DESTINATION ${DEPTHUP_CMAKE_DIR} COMPONENT Development)

configure_package_config_file(cmake/depthupConfig.cmake.in ${PROJECT_BINARY_DIR}/depthupConfig.cmake
  INSTALL_DESTINATION ${DEPTHUP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/depthupConfigVersion.cmake
  COMPATIBILITY ${DEPTHUP_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/depthupConfig.cmake ${PROJECT_BINARY_DIR}/depthupConfigVersion.cmake
  DESTINATION ${DEPTHUP_CMAKE_DIR} COMPONENT Development)

# Paths relative to the file itself, so that it also holds under another
# prefix given to cmake --install, or in a staged tree.
file(RELATIVE_PATH DEPTHUP_PC_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" DEPTHUP_PC_PREFIX "${DEPTHUP_PC_PREFIX}")
configure_file(cmake/depthup.pc.in ${PROJECT_BINARY_DIR}/depthup.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/depthup.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)

# The build tree as pkg-config's "uninstalled" variant: with
# PKG_CONFIG_PATH=<build>/pkgconfig-uninstalled, pkg-config depthup gives
# the source tree's headers and the built library (the docs test builds the
# README's C++ example so).
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/pkgconfig-uninstalled/depthup-uninstalled.pc CONTENT
"Name: depthup
Description: Colour-guided upsampling of depth frames (build tree)
Version: ${PROJECT_VERSION}
Libs: -L$<TARGET_FILE_DIR:depthup_library> -Wl,-rpath,$<TARGET_FILE_DIR:depthup_library> -ldepthup
Cflags: -I${PROJECT_SOURCE_DIR}/include
")
