# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCXX=... [-DCXX_FLAGS=...] -P check_installed.cmake
#
# Installs the build into a scratch prefix, builds tests/consumer against
# it with find_package(depthup), and checks that the program's frames equal
# the installed depthup's, byte for byte, on a small generated sequence.

# Runs a command; its standard output goes to the variable output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run("configuring the consumer" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${WORK_DIR}/build
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
# The package found must be the installed one, not the build tree.
file(STRINGS ${WORK_DIR}/build/CMakeCache.txt found REGEX "^depthup_DIR:")
if(NOT found MATCHES "=${prefix}/")
  message(FATAL_ERROR "the consumer found another depthup: ${found}")
endif()
run("building the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# Two frames, 4 times the depth resolution, the generator's parameters.
set(frames ${WORK_DIR}/frames)
run("depthup-gen" ${prefix}/bin/depthup-gen --width 96 --height 72 --scale 4 --frames 2 --start 3
  --out ${frames} --params ${frames}/p.txt --output-prefix ${frames}/tool_ --support 3 --relaxation 7)
run("depthup" ${prefix}/bin/depthup ${frames}/p.txt)
run("depthup --version" ${prefix}/bin/depthup --version)
set(toolVersion "${output}")
run("the consumer" ${WORK_DIR}/build/upsample_frames ${frames}/library_ ${frames}/color_ ${frames}/depth_
  3 2 256 3 10 2 7)
if(NOT output STREQUAL toolVersion)
  message(FATAL_ERROR "the library says '${output}', the tool '${toolVersion}'")
endif()
foreach(n 0003 0004)
  file(READ ${frames}/tool_${n}.ppm tool HEX)
  file(READ ${frames}/library_${n}.ppm library HEX)
  if(tool STREQUAL "" OR NOT tool STREQUAL library)
    message(FATAL_ERROR "frame ${n}: ${frames}/library_${n}.ppm differs from depthup's ${frames}/tool_${n}.ppm")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
