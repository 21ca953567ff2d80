# Installs a built tree, moves the install elsewhere (it must not care where
# it is), and builds and runs the consumer program against it twice: with
# find_package, and with nothing but pkg-config's flags. Then asks for a
# version newer than the one installed, which CMake must refuse.
#
# On Windows it also links a program the way Visual C++ does, with
# Quendral.lib (clang for the MSVC ABI, lld-link).
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DCC=... [-DTOOLCHAIN=...]
#         [-DEMULATOR=a|b|c] [-DWINDOWS=ON -DMSVC_TARGET=i686-pc-windows-msvc
#          -DMSVC_CC=clang -DMSVC_LINK=lld-link] -P run.cmake
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(work ${BUILD_DIR}/consumer)
file(REMOVE_RECURSE ${work})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}")
  endif()
  message(STATUS "${what}: ok")
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/staged)
file(RENAME ${work}/staged ${work}/moved)
set(tree ${work}/moved)
file(GLOB_RECURSE absolute LIST_DIRECTORIES false ${tree}/*.cmake ${tree}/*.pc)
foreach(f IN LISTS absolute)
  file(READ ${f} text)
  string(FIND "${text}" "${BUILD_DIR}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${f} names the build tree ${BUILD_DIR}")
  endif()
endforeach()

set(toolchain)
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
set(exe)
if(WINDOWS)
  set(exe .exe)
endif()

# find_package
run("configure with find_package" ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${work}/cmake -G Ninja
    -DCMAKE_BUILD_TYPE=Release ${toolchain} -DCMAKE_PREFIX_PATH=${tree})
run("build with find_package" ${CMAKE_COMMAND} --build ${work}/cmake)

# pkg-config, and only the installed tree's own .pc file
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_LIBDIR=${tree}/lib/pkgconfig PKG_CONFIG_PATH=
    pkg-config --cflags --libs quendral quendralsweep quendralstream)
separate_arguments(flags UNIX_COMMAND "${last_output}")
file(MAKE_DIRECTORY ${work}/pkg-config)
run("build with pkg-config" ${CC} -O2 ${SOURCE_DIR}/tests/consumer/consumer.c ${flags}
    -o ${work}/pkg-config/consumer${exe})

set(hows cmake pkg-config)
if(WINDOWS)
  # Visual C++'s way: an MSVC-ABI object, and Quendral.lib. For 32-bit x86
  # lld-link, like Visual Studio, asks that every object be SafeSEH-clean.
  file(MAKE_DIRECTORY ${work}/visual-cpp)
  run("compile for the MSVC ABI" ${MSVC_CC} --target=${MSVC_TARGET} -O2 -I${tree}/include
      -c ${SOURCE_DIR}/tests/consumer/visual-cpp.c -o ${work}/visual-cpp/consumer.obj)
  run("link with Quendral.lib, QuendralSweep.lib and QuendralStream.lib" ${MSVC_LINK} /nologo /entry:entry
      /subsystem:console /nodefaultlib /out:${work}/visual-cpp/consumer.exe ${work}/visual-cpp/consumer.obj
      ${tree}/lib/Quendral.lib ${tree}/lib/QuendralSweep.lib ${tree}/lib/QuendralStream.lib)
  list(APPEND hows visual-cpp)
endif()

foreach(how IN LISTS hows)
  if(WINDOWS)
    # As a host would: the DLL beside the program.
    file(COPY ${tree}/bin/Quendral.dll ${tree}/bin/QuendralSweep.dll ${tree}/bin/QuendralStream.dll
         DESTINATION ${work}/${how})
    run("run (${how})" ${emulator} ${work}/${how}/consumer${exe})
  else()
    run("run (${how})" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${tree}/lib ${emulator} ${work}/${how}/consumer)
  endif()
  message("${last_output}")
  # Its verdict as well as its status: under wine a crashed program may
  # exit with 0. The Visual C++ one has no C runtime to print with, and
  # starts no thread.
  if(NOT how STREQUAL "visual-cpp" AND NOT last_output MATCHES "every example: ok")
    message(FATAL_ERROR "run (${how}) exited with status 0 without its verdict line")
  endif()
endforeach()

# A newer version than the one installed: CMake's own refusal.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/consumer -B ${work}/too-new -G Ninja
                        ${toolchain} -DCMAKE_PREFIX_PATH=${tree} -DWANT_VERSION=2.0
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(result EQUAL 0 OR NOT out MATCHES "version: 1\\.0\\.0")
  message(FATAL_ERROR "asking for Quendral 2.0 was not refused as it should be:\n${out}")
endif()
message(STATUS "find_package(Quendral 2.0) refused, as it should be")
