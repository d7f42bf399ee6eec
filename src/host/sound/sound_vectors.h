// Eight or sixteen floats at a time for the sound chain's loops, as GCC and Clang's vector
// extension: eight are one AVX register or two SSE ones, sixteen one AVX-512 register or
// two AVX ones (elsewhere, such as WebAssembly, plain scalar code).
// Every operation works lane by lane, so a sum comes out the same whatever the vector
// units; the files that use these compile without fused multiply-adds (CMakeLists.txt),
// so each product is rounded before it is added, in every version of a loop alike.
#pragma once
#include <cstdint>
#include <cstring>

typedef float V8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));
typedef float V16 __attribute__((vector_size(64)));

// (by reference and always inlined: a vector return value's ABI depends on the target,
// and in a loop's AVX2 version the helpers must be AVX2 code too)
inline __attribute__((always_inline)) void load8(V8& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}
inline __attribute__((always_inline)) void store8(float* p, const V8& v) {
    std::memcpy(p, &v, sizeof v);
}
inline __attribute__((always_inline)) void load16(V16& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}
inline __attribute__((always_inline)) void store16(float* p, const V16& v) {
    std::memcpy(p, &v, sizeof v);
}

// Lanes of a and b (b's numbered from 8) in the order given.
#ifdef __clang__
#define SHUFFLE(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define SHUFFLE(a, b, ...) __builtin_shuffle(a, b, I8{__VA_ARGS__})
#endif

// The lanes of v in the order idx gives (each 0 to 7).
// (A macro, not a function: clang refuses a function that takes or gives eight floats by
// value in the baseline version of a loop, whose ABI has no AVX registers.)
#ifdef __clang__
#define QF_PERMUTE8(v, idx)                                                                        \
    (V8{(v)[(idx)[0]], (v)[(idx)[1]], (v)[(idx)[2]], (v)[(idx)[3]], (v)[(idx)[4]], (v)[(idx)[5]],  \
        (v)[(idx)[6]], (v)[(idx)[7]]})
#else
#define QF_PERMUTE8(v, idx) __builtin_shuffle((v), (idx))
#endif

// On x86-64 a loop comes in a baseline, an AVX2 and an AVX-512 version, chosen at load
// time.
#if defined(__x86_64__) && defined(__GNUC__)
#define QF_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define QF_VECTOR_CLONES
#endif
