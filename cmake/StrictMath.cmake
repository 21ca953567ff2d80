# The output of Quendral is defined bit for bit, and the flags that keep it so
# live here, once, for everything built in this tree: the library, the tests
# and their reference loops, the example host.
#
#  -ffp-contract=off   no fused multiply-add: GCC fuses (a * b) + c by default
#                      on aarch64, clang within an expression on any target
#                      with FMA. The library's source refuses contraction
#                      too; the tests build it without this flag to show it.
#  -fno-fast-math      the default, stated: no part of -ffast-math may be used.
#  -msse2 -mfpmath=sse on 32-bit x86, double arithmetic in SSE2 registers,
#                      each operation rounded to double; x87 keeps 64-bit
#                      intermediates and gives other bits.
set(QUENDRAL_X86_32 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|X86)$"
   OR (CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4))
  set(QUENDRAL_X86_32 ON)
endif()

set(QUENDRAL_ARITHMETIC_FLAGS -fno-fast-math)
if(QUENDRAL_X86_32)
  list(APPEND QUENDRAL_ARITHMETIC_FLAGS -msse2 -mfpmath=sse)
endif()
add_compile_options(-ffp-contract=off ${QUENDRAL_ARITHMETIC_FLAGS})
