// QuendralSweepAvx2.cpp -- the sweep in four double lanes, for processors
// with AVX2. Built with -mavx2 and nothing more: no FMA, whose fused
// multiply-add would round once where the definition rounds twice. The
// export calls this only after asking the processor (cpuid) and the system
// (xgetbv) whether AVX2 runs here.
#include "lanes.h"

#if !defined(__AVX2__)
#error "QuendralSweepAvx2.cpp is built with -mavx2"
#endif
#if defined(__FMA__)
#error "QuendralSweepAvx2.cpp must be built without FMA"
#endif

template <>
int quendral_sweep::rowsOn<quendral_lanes::kAvx2>(const Call &call)
{
    return sweepRows<Avx2, vectorsOf(quendral_lanes::kAvx2).lanes, vectorsOf(quendral_lanes::kAvx2).shared>(call);
}
