# Man pages made from --help by help2man, and the Debian package:
# `cpack -G DEB` in the build directory gives depthup_VERSION_ARCH.deb with
# the programs, depthup-parallel, the library, its headers, the Python module
# and the man pages, installed under /usr.

find_program(HELP2MAN_EXECUTABLE help2man)
if(HELP2MAN_EXECUTABLE)
  set(manDir ${PROJECT_BINARY_DIR}/man)
  set(manPages)
  foreach(entry
          "depthup|colour-guided upsampling of depth video"
          "depthup-eval|score depth frames against ground truth and draw them"
          "depthup-gen|write synthetic colour and depth sequences with ground truth")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    # Debian installs man pages compressed, without a time stamp (gzip -n).
    add_custom_command(
      OUTPUT ${manDir}/${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${manDir}
      COMMAND ${HELP2MAN_EXECUTABLE} --no-info --version-string=${PROJECT_VERSION} --name=${summary}
              --output=${manDir}/${program}.1 $<TARGET_FILE:${program}>
      COMMAND gzip -9nf ${manDir}/${program}.1
      DEPENDS ${program}
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND manPages ${manDir}/${program}.1.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${manPages})
  install(FILES ${manPages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
else()
  message(STATUS "help2man not found: no man pages (Debian: apt-get install help2man)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME depthup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "colour-guided upsampling of depth video")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "depthup upsamples low-resolution depth frames to the size of their colour frames with a joint-histogram "
       "vote weighted by CIELAB colour likeness, distance and depth closeness. The package holds the command "
       "line depthup, the scoring tool depthup-eval, the sequence generator depthup-gen, depthup-parallel, the "
       "C++ library with its headers and the Python module depthup.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "depthup developers <depthup@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
# Dependencies of the programs, the library and the module from their shared libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "parallel")
# The module is built for one Python version and imports numpy, neither of
# which its shared libraries show.
if(TARGET depthup_python)
  string(REPLACE "." ";" pythonVersion ${DEPTHUP_PYTHON_VERSION})
  list(GET pythonVersion 0 pythonMajor)
  list(GET pythonVersion 1 pythonMinor)
  math(EXPR pythonNextMinor "${pythonMinor} + 1")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "python3 (>= ${pythonMajor}.${pythonMinor}), python3 (<< ${pythonMajor}.${pythonNextMinor}), python3-numpy")
endif()
include(CPack)

# Not in sanitized builds: their module needs the sanitizers' runtime preloaded.
if(BUILD_TESTING AND TARGET depthup_python AND NOT DEPTHUP_SANITIZE)
  add_test(NAME debian_package
           COMMAND ${PROJECT_SOURCE_DIR}/tests/package_test.sh ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR}
                   ${PROJECT_BINARY_DIR}/package-test ${Python3_EXECUTABLE} ${PROJECT_VERSION})
  set_tests_properties(debian_package PROPERTIES TIMEOUT 300)
endif()
