# cmake/targets.json, which the scripts and checks read too:
#   QUENDRAL_LIBRARIES   the libraries, in order (each a folder of its own)
#   QUENDRAL_TARGET      the target this build is for, found by its system and
#                        processor (empty where targets.json has none)
#   QUENDRAL_TARGET_TESTS  how its test programs run: native, qemu or wine
#   QUENDRAL_TARGET_FMA_OPTION  what makes FMA instructions available where
#                        they are optional (-mfma), for the tests; else empty
#   QUENDRAL_TARGET_CLANG  the clang --target the tests also build the
#                        libraries' sources for, if any
set(targets_file ${CMAKE_CURRENT_LIST_DIR}/targets.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${targets_file})
file(READ ${targets_file} targets_json)

set(QUENDRAL_LIBRARIES)
string(JSON count LENGTH "${targets_json}" libraries)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON name GET "${targets_json}" libraries ${i} name)
  list(APPEND QUENDRAL_LIBRARIES ${name})
endforeach()

set(QUENDRAL_TARGET)
set(QUENDRAL_TARGET_TESTS)
set(QUENDRAL_TARGET_FMA_OPTION)
set(QUENDRAL_TARGET_CLANG)
string(TOLOWER "${CMAKE_SYSTEM_NAME}" system)
string(JSON count LENGTH "${targets_json}" targets)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON entry_system GET "${targets_json}" targets ${i} system)
  string(JSON entry_processor GET "${targets_json}" targets ${i} processor)
  if(entry_system STREQUAL system AND entry_processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
    string(JSON QUENDRAL_TARGET GET "${targets_json}" targets ${i} name)
    string(JSON QUENDRAL_TARGET_TESTS GET "${targets_json}" targets ${i} tests)
    foreach(optional fma_option clang_target)
      string(JSON value ERROR_VARIABLE absent GET "${targets_json}" targets ${i} ${optional})
      if(absent)
        set(value)
      endif()
      set(optional_${optional} ${value})
    endforeach()
    set(QUENDRAL_TARGET_FMA_OPTION ${optional_fma_option})
    set(QUENDRAL_TARGET_CLANG ${optional_clang_target})
    break()
  endif()
endforeach()
if(QUENDRAL_TARGET)
  message(STATUS "Quendral target: ${QUENDRAL_TARGET} (tests run ${QUENDRAL_TARGET_TESTS})")
endif()
