# windows-x64: Quendral.dll for x86-64, mingw-w64 GCC.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
