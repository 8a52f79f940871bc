// The processor's vector instruction sets, and the one way the engine chooses vector code.
//
// A routine with vector versions keeps its plain version, compiled on every machine, and lists its
// versions in a table by instruction set (null where it has none). WidestVersion picks the version
// for the widest set that this processor runs. The caller keeps the pick in a function-local
// static, so that it is made on the routine's first use and never during static initialisation;
// tests take each version from the table and compare it with the plain one.
//
// The vector versions are compiled only where VANTOR_X86_VECTORS is 1 (x86-64), each routine with
// the target attribute of its set.
#pragma once

#include <array>
#include <cstdint>

#if defined(__x86_64__)
#define VANTOR_X86_VECTORS 1
#define VANTOR_SSE2 __attribute__((target("sse2")))
#define VANTOR_AVX2 __attribute__((target("avx2")))
#define VANTOR_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl")))
#else
#define VANTOR_X86_VECTORS 0
#endif

namespace platform {

// From the plain code up; a processor that runs a set runs every set before it.
enum class VectorSet : int32_t { Plain, Sse2, Avx2, Avx512 };
inline constexpr int32_t kVectorSets = 4;

// Whether this processor runs code compiled for set: Plain always; Sse2 on every x86-64 processor;
// Avx2 with AVX2; Avx512 with AVX-512 F, BW, DQ and VL (the features of VANTOR_AVX512).
bool ProcessorRuns(VectorSet set);

// The versions of one routine by set; the plain version is never null.
template <class Routine>
using Versions = std::array<Routine, kVectorSets>;

// The version for the widest set that has one and that this processor runs.
template <class Routine>
Routine WidestVersion(const Versions<Routine>& versions) {
    for (int32_t set = kVectorSets - 1; set > 0; --set) {
        if (versions[set] != nullptr && ProcessorRuns(static_cast<VectorSet>(set))) return versions[set];
    }
    return versions[0];
}

}  // namespace platform
