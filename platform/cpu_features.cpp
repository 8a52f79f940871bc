/*
 * Answers whether this processor runs a vector set: on x86-64 builds through the compiler's
 * processor-detection built-ins, elsewhere only for the plain set.
 */
#include "platform/cpu_features.h"

namespace platform {

bool ProcessorRuns(VectorSet set) {
#if VANTOR_X86_VECTORS
    __builtin_cpu_init();  // a first use may come before the library's own initialisation
    switch (set) {
        case VectorSet::Plain: return true;
        case VectorSet::Sse2: return __builtin_cpu_supports("sse2") != 0;
        case VectorSet::Avx2: return __builtin_cpu_supports("avx2") != 0;
        case VectorSet::Avx512:
            // All four features must be present together.
            return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                   __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0;
    }
    return false;
#else
    return set == VectorSet::Plain;
#endif
}

}  // namespace platform
