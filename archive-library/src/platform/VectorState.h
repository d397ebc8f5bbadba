#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace palimor {

// ISA-L's AVX code returns with the upper halves of the vector registers still in use. Until
// they are cleared, every SSE instruction that follows in the thread (zlib's, OpenSSL's SHA-256,
// poppler's) waits on them: zlib was measured here three times slower after one CRC-32 of
// ISA-L's. So they are cleared after every call into ISA-L.
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) inline void clearUpperVectorHalvesWithAvx()
{
    _mm256_zeroupper();
}

inline void afterVectorCode()
{
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        clearUpperVectorHalvesWithAvx();
}
#else
inline void afterVectorCode() {}
#endif

} // namespace palimor
