// SPDX-License-Identifier: GPL-3.0-or-later
// The painter's AVX2 fill routines leave the upper halves of the vector registers in use when
// they return. Until something clears them, every SSE instruction that follows (most of this
// program and of the libraries it draws with are built for plain x86-64) waits on those halves:
// drawing a chart after a fill measured three times slower, reading a file's spectra twice as
// slow. The charts clear them after their fills and at the end of each paint, the program after
// every event it handles.
#pragma once

namespace corvix {

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx")]] inline void clearUpperVectorHalvesAvx()
{
    __builtin_ia32_vzeroupper();
}

inline void clearUpperVectorHalves()
{
    // Only where the instruction exists (it is not part of plain x86-64).
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        clearUpperVectorHalvesAvx();
}
#else
inline void clearUpperVectorHalves() {}
#endif

// Clears them when it goes out of scope (at the end of a paint, whichever way it returns).
struct ClearUpperVectorHalvesAtEnd
{
    ~ClearUpperVectorHalvesAtEnd() { clearUpperVectorHalves(); }
};

} // namespace corvix
