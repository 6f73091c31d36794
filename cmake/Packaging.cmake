# Man pages made from --help by help2man, and the Debian package:
# `cpack -G DEB` in the build directory gives depthup_VERSION_ARCH.deb with
# the programs, depthup-parallel, the library, its headers, the Python module
# and the man pages, installed under /usr.

find_program(HELP2MAN_EXECUTABLE help2man)
# Every installed program, with the one line its man page's NAME gives it.
set(DEPTHUP_MAN_ENTRIES
    "depthup|colour-guided upsampling of depth video"
    "depthup-eval|score depth frames against ground truth and draw them"
    "depthup-gen|write synthetic colour and depth sequences with ground truth"
    "depthup-tune|rank depthup's settings on frames with ground truth"
    "depthup-parallel|run depthup on frame ranges side by side with GNU parallel")
if(HELP2MAN_EXECUTABLE)
  set(manDir ${PROJECT_BINARY_DIR}/man)
  set(manPages)
  set(allPrograms)
  foreach(entry ${DEPTHUP_MAN_ENTRIES})
    string(REGEX REPLACE "\\|.*" "" program "${entry}")
    list(APPEND allPrograms ${program})
  endforeach()
  foreach(entry ${DEPTHUP_MAN_ENTRIES})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    if(TARGET ${program})
      set(executable $<TARGET_FILE:${program}>)
      set(dependency ${program})
    else()
      set(executable ${PROJECT_SOURCE_DIR}/scripts/${program})
      set(dependency ${executable})
    endif()
    # SEE ALSO: the other programs, and the documentation in the package.
    set(seeAlso)
    foreach(other ${allPrograms})
      if(NOT other STREQUAL program)
        list(APPEND seeAlso "\\fB${other}\\fR(1)")
      endif()
    endforeach()
    list(JOIN seeAlso ", " seeAlso)
    file(WRITE ${manDir}/${program}.h2m
         "[SEE ALSO]\n${seeAlso}.\n.PP\nThe documentation of depthup: /usr/share/doc/depthup/ and\n"
         "README.md and docs/ in the source tree.\n")
    # Debian installs man pages compressed, without a time stamp (gzip -n).
    add_custom_command(
      OUTPUT ${manDir}/${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${manDir}
      COMMAND ${HELP2MAN_EXECUTABLE} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
              --name=${summary} --include=${manDir}/${program}.h2m --output=${manDir}/${program}.1 ${executable}
      COMMAND gzip -9nf ${manDir}/${program}.1
      DEPENDS ${dependency} ${manDir}/${program}.h2m
      COMMENT "Man page of ${program}"
      VERBATIM)
    list(APPEND manPages ${manDir}/${program}.1.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${manPages})
  install(FILES ${manPages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
else()
  message(STATUS "help2man not found: no man pages (Debian: apt-get install help2man)")
endif()

# The package's maintainer: its control file and its changelog say it.
set(DEPTHUP_MAINTAINER "depthup developers <depthup@example.org>" CACHE STRING
    "Maintainer of the Debian package: Name <address>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DEPTHUP_MAINTAINER}")

# The licence, the copyright file (machine-readable) and the changelog,
# where Debian puts them; the changelog is Debian's format, gzip -9n.
set(docDir ${CMAKE_INSTALL_DATADIR}/doc/depthup)
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/debian/changelog
  DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
  COMMENT "The package's changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
        DESTINATION ${docDir} COMPONENT Runtime)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME depthup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "colour-guided upsampling of depth video")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "depthup upsamples low-resolution depth frames to the size of their colour\n"
       "frames with a joint-histogram vote weighted by CIELAB colour likeness,\n"
       "distance and depth closeness.\n"
       ".\n"
       "The package holds the command line depthup, the scoring tool depthup-eval,\n"
       "the sequence generator depthup-gen, the settings ranker depthup-tune,\n"
       "depthup-parallel, the C++ library with its headers and the Python module.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
set(CPACK_STRIP_FILES ON)
# The dependencies of the programs, the library and the module come from
# dpkg-shlibdeps, run by cmake/PackageDependencies.cmake when cpack starts.
# CPack's own run of it would also list the module (a shared object with no
# soname, as every Python module) as a library, and add postinst and postrm
# scripts that call ldconfig; those scripts keep a removed package in state
# rc. The package's shlibs file and an ldconfig trigger take their place.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
file(WRITE ${PROJECT_BINARY_DIR}/debian/shlibs
     "libdepthup ${DEPTHUP_SOVERSION} depthup (>= ${PROJECT_VERSION})\n")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/shlibs ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(depthupShlibdepsFiles $<TARGET_FILE:depthup_library>)
foreach(program ${DEPTHUP_PROGRAMS})
  list(APPEND depthupShlibdepsFiles $<TARGET_FILE:${program}>)
endforeach()
if(TARGET depthup_python)
  list(APPEND depthupShlibdepsFiles $<TARGET_FILE:depthup_python>)
endif()
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/debian/shlibdeps-files.cmake
     CONTENT "set(DEPTHUP_SHLIBDEPS_FILES \"${depthupShlibdepsFiles}\")\nset(DEPTHUP_LIBRARY_DIR \"$<TARGET_FILE_DIR:depthup_library>\")\n")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/package-config.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/PackageDependencies.cmake ${CPACK_PROJECT_CONFIG_FILE} @ONLY)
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

# Every statement of the release agrees with the project's version.
if(BUILD_TESTING)
  set(versionPrograms)
  foreach(program ${DEPTHUP_PROGRAMS})
    list(APPEND versionPrograms $<TARGET_FILE:${program}>)
  endforeach()
  set(versionPython none)
  if(TARGET depthup_python AND NOT DEPTHUP_SANITIZE)
    set(versionPython ${Python3_EXECUTABLE})
  endif()
  add_test(NAME release_versions
           COMMAND ${PROJECT_SOURCE_DIR}/tests/versions_test.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
                   ${PROJECT_VERSION} ${versionPython} ${versionPrograms} ${PROJECT_SOURCE_DIR}/scripts/depthup-parallel)
  set_tests_properties(release_versions PROPERTIES ENVIRONMENT "DEPTHUP=$<TARGET_FILE:depthup>")
endif()
