// QuendralStreamAvx2.cpp -- wide frames in four double lanes, for processors
// with AVX2. Built with -mavx2 and nothing more: no FMA, whose fused
// multiply-add would round once where the definition rounds twice. The
// export calls this only after asking the processor (cpuid) and the system
// (xgetbv) whether AVX2 runs here.
#include "frames.h"

#if !defined(__AVX2__)
#error "QuendralStreamAvx2.cpp is built with -mavx2"
#endif
#if defined(__FMA__)
#error "QuendralStreamAvx2.cpp must be built without FMA"
#endif

void quendral_stream::framesAvx2(const Frame &f) { takeFrames<Avx2>(f); }
