# Read by cpack before it builds a package (CPACK_PROJECT_CONFIG_FILE): the
# Debian package's Depends gains what dpkg-shlibdeps finds for the built
# programs, library and Python module. The package's own library
# (libdepthup) is in the package itself and adds nothing.
if(CPACK_GENERATOR STREQUAL "DEB")
  include("@PROJECT_BINARY_DIR@/debian/shlibdeps-files.cmake")
  set(workDir "@PROJECT_BINARY_DIR@/debian/shlibdeps")
  file(REMOVE_RECURSE "${workDir}")
  file(MAKE_DIRECTORY "${workDir}/debian")
  file(WRITE "${workDir}/debian/control" "")
  execute_process(
    COMMAND dpkg-shlibdeps -O --ignore-missing-info "-l${DEPTHUP_LIBRARY_DIR}" ${DEPTHUP_SHLIBDEPS_FILES}
    WORKING_DIRECTORY "${workDir}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed (${status}): ${errors}")
  endif()
  string(REGEX MATCH "shlibs:Depends=([^\n]*)" found "${output}")
  if(CMAKE_MATCH_1)
    if(CPACK_DEBIAN_PACKAGE_DEPENDS)
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${CMAKE_MATCH_1}")
    else()
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
    endif()
  endif()
endif()
