# The modules built again from the same sources, in another folder, must be
# the same bytes as the build's own: nothing of the build's path, time or
# machine goes into them.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DTOOLCHAIN=... -DMODULES=... -P deterministic.cmake
file(REMOVE_RECURSE ${BUILD_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR} -G Ninja
                        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -DQUENDRAL_TESTS=OFF
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target quendral-simd128 quendral-scalar
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
foreach(module quendral.wasm quendral-scalar.wasm)
  file(SHA256 ${MODULES}/${module} first)
  file(SHA256 ${BUILD_DIR}/js/package/${module} second)
  if(NOT first STREQUAL second)
    message(FATAL_ERROR "${module}: two builds differ (${first}, ${second})")
  endif()
  file(SIZE ${MODULES}/${module} size)
  message(STATUS "${module}: ${size} bytes, the same from two builds (sha256 ${first})")
endforeach()
file(REMOVE_RECURSE ${BUILD_DIR})
