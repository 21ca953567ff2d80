# windows-x86: the shipped Quendral.dll, 32-bit x86, mingw-w64 GCC.
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
