# quendral_library(NAME DESCRIPTION text SOURCES file...)
#
# One of the project's shared libraries, built the one way all of them are:
# its exports, named with their ordinals in win32/NAME.def, and every other
# symbol hidden; no C++ runtime; on Windows NAME.dll (no lib prefix) with a
# version resource, mingw's import library libNAME.dll.a and
# Quendral.lib-style NAME.lib for Visual C++; on Linux libNAME.so.1 needing
# nothing but libc; installed into the export set QuendralTargets, which the
# CMake package loads.
function(quendral_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "SOURCES")
  add_library(${name} SHARED ${arg_SOURCES})
  add_library(Quendral::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    PUBLIC_HEADER ${name}.h
    # libNAME.so.1.0.0, with the soname libNAME.so.1 and the link name
    # libNAME.so; the DLL keeps its one name.
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  # Plain C++: nothing here throws or asks for type information, so nothing
  # needs the C++ runtime.
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)

  if(WIN32)
    # NAME.dll, not libNAME.dll (the import library is mingw's usual
    # libNAME.dll.a); the exports and their ordinals come from the .def file
    # (see win32/README.md).
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/win32/${name}.def)
    # The version resource Windows shows in the file's properties.
    set(RC_NAME ${name})
    set(RC_DESCRIPTION ${arg_DESCRIPTION})
    configure_file(${PROJECT_SOURCE_DIR}/win32/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc @ONLY)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
    set_target_properties(${name} PROPERTIES PREFIX "")
    # Runtime helpers linked in, so that the DLL imports only system DLLs and
    # loads when copied alone into a host's folder.
    target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # 32-bit Windows callers keep the stack only 4-byte aligned.
      target_compile_options(${name} PRIVATE -mincoming-stack-boundary=2)
    endif()
  elseif(QUENDRAL_SANITIZE)
    # The sanitizer runtime comes with the program that loads the library.
    target_link_options(${name} PRIVATE -Wl,--as-needed)
  else()
    # libNAME.so needs libc and nothing else.
    target_link_options(${name} PRIVATE -Wl,--as-needed -Wl,--no-undefined)
  endif()

  # A release build depends on nothing but the sources: no build paths in the
  # binary, no link time stamp in the DLL.
  if(QUENDRAL_RELEASE)
    target_compile_options(${name} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                           -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
    if(WIN32)
      target_link_options(${name} PRIVATE -Wl,--no-insert-timestamp)
    endif()
  endif()

  install(TARGETS ${name} EXPORT QuendralTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  # A pkg-config file relative to where the install tree ends up.
  string(TOLOWER ${name} pc_name)
  set(PC_NAME ${name})
  set(PC_DESCRIPTION ${arg_DESCRIPTION})
  file(RELATIVE_PATH QUENDRAL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quendral.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc_name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc_name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  if(WIN32)
    # NAME.lib, the import library Visual C++ links with, made from the .def
    # file. LLVM's dlltool writes the short import members Microsoft's own
    # lib.exe writes; binutils' dlltool writes object files without the
    # SafeSEH mark, which a 32-bit link with /SAFESEH (Visual Studio's
    # default) refuses.
    find_program(QUENDRAL_DLLTOOL NAMES llvm-dlltool)
    if(NOT QUENDRAL_DLLTOOL)
      message(FATAL_ERROR "llvm-dlltool not found: it makes ${name}.lib for Visual C++ "
                          "(Debian: apt-get install llvm)")
    endif()
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(machine i386)
    else()
      set(machine i386:x86-64)
    endif()
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${QUENDRAL_DLLTOOL} -m ${machine} -d ${PROJECT_SOURCE_DIR}/win32/${name}.def
              -l ${CMAKE_CURRENT_BINARY_DIR}/${name}.lib
      BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/${name}.lib VERBATIM)
    install(FILES ${PROJECT_SOURCE_DIR}/win32/${name}.def ${CMAKE_CURRENT_BINARY_DIR}/${name}.lib
            DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endfunction()

# The lane types built in a translation unit of their own, for an
# instruction set the rest of a library does not assume (every other file
# stays at the target's baseline, SSE2 on x86, so that the library loads and
# runs on any processor of the target), each chosen at run time: on x86,
# AVX2. QUENDRAL_LANE_UNIT_FLAGS_<Type> are its unit's flags. lanetypes.h
# says the same (kOwnUnitLanes).
set(QUENDRAL_LANE_UNITS)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86|X86)$")
  list(APPEND QUENDRAL_LANE_UNITS Avx2)
  set(QUENDRAL_LANE_UNIT_FLAGS_Avx2 -mavx2)
  if(WIN32)
    # GCC cannot align the stack to 32 bytes for Windows x86-64 (GCC bug
    # 54412) and may spill a 256-bit register with an aligned move to a
    # 16-byte aligned slot. Unaligned moves are as fast on aligned data.
    list(APPEND QUENDRAL_LANE_UNIT_FLAGS_Avx2 -Wa,-muse-unaligned-vector-move)
  endif()
endif()

# quendral_lane_units(VAR LIBRARY [DIRECTORY dir])
#
# LIBRARY<Type>.cpp (in dir, if given) of each of QUENDRAL_LANE_UNITS joins
# the list VAR, built with that type's flags.
function(quendral_lane_units var library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "DIRECTORY" "")
  set(files)
  foreach(type IN LISTS QUENDRAL_LANE_UNITS)
    set(file ${library}${type}.cpp)
    if(arg_DIRECTORY)
      set(file ${arg_DIRECTORY}/${file})
    endif()
    set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS "${QUENDRAL_LANE_UNIT_FLAGS_${type}}")
    list(APPEND files ${file})
  endforeach()
  set(${var} ${${var}} ${files} PARENT_SCOPE)
endfunction()
