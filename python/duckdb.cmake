# DuckDB's C library for the Arrow tests' real producer: duckdb/'s npm
# packages at the versions and hashes of its package-lock.json, installed
# into QUENDRAL_DUCKDB_MODULES by the test python-duckdb-modules (no install
# scripts run: the packages ship the libraries built), which the Python
# tests then require. Sets duckdb_libraries, the libraries for this
# processor, separated by ":" as QUENDRAL_DUCKDB_LIBRARY takes them.
set(QUENDRAL_DUCKDB_MODULES ${PROJECT_BINARY_DIR}/duckdb CACHE PATH
    "The folder where duckdb/'s npm packages are installed (its node_modules)")
find_program(QUENDRAL_NPM npm REQUIRED)
foreach(file package.json package-lock.json)
  configure_file(${PROJECT_SOURCE_DIR}/duckdb/${file} ${QUENDRAL_DUCKDB_MODULES}/${file} COPYONLY)
endforeach()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(duckdb_packages @duckdb/node-bindings-linux-x64 duckdb-1.4-linux-x64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(duckdb_packages @duckdb/node-bindings-linux-arm64)
else()
  message(FATAL_ERROR "QUENDRAL_DUCKDB: duckdb/ pins no DuckDB library for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
list(TRANSFORM duckdb_packages PREPEND ${QUENDRAL_DUCKDB_MODULES}/node_modules/)
list(TRANSFORM duckdb_packages APPEND /libduckdb.so OUTPUT_VARIABLE duckdb_libraries)
list(JOIN duckdb_libraries ":" duckdb_libraries)
add_test(NAME python-duckdb-modules
  COMMAND ${QUENDRAL_NPM} ci --ignore-scripts --no-audit --no-fund
  WORKING_DIRECTORY ${QUENDRAL_DUCKDB_MODULES})
set_tests_properties(python-duckdb-modules PROPERTIES FIXTURES_SETUP duckdb-modules TIMEOUT 360)
