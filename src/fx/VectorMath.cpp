#include "fx/VectorMath.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if VORN_HAVE_LIBMVEC
#include <immintrin.h>

// The vector variants of libmvec, named by the x86-64 vector function ABI:
// two lanes with SSE ("b"), four with AVX2 ("d", called from AVX2 code only).
extern "C" {
__m128d _ZGVbN2v_sin(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_cos(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_tan(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_exp2(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_exp(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_log(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_expm1(__m128d) VORN_NONBLOCKING;
__attribute__((target("avx2"))) __m256d _ZGVdN4v_sin(__m256d) VORN_NONBLOCKING;
__attribute__((target("avx2"))) __m256d _ZGVdN4v_cos(__m256d) VORN_NONBLOCKING;
__attribute__((target("avx2"))) __m256d _ZGVdN4v_tan(__m256d) VORN_NONBLOCKING;
__attribute__((target("avx2"))) __m256d _ZGVdN4v_exp2(__m256d) VORN_NONBLOCKING;
__attribute__((target("avx2"))) __m256d _ZGVdN4v_exp(__m256d) VORN_NONBLOCKING;
__attribute__((target("avx2"))) __m256d _ZGVdN4v_log(__m256d) VORN_NONBLOCKING;
__attribute__((target("avx2"))) __m256d _ZGVdN4v_expm1(__m256d) VORN_NONBLOCKING;
}
#endif

namespace vorn::fx {
namespace {

#if defined(__x86_64__)
// Chosen once per process: every value then goes through the same routine.
const bool withAvx2 = __builtin_cpu_supports("avx2");
#endif

#if VORN_HAVE_LIBMVEC
using Two = __m128d (*)(__m128d) VORN_NONBLOCKING;
using Four = __m256d (*)(__m256d) VORN_NONBLOCKING;

template <Two f>
void applyTwo(const double* in, double* out, int count) VORN_NONBLOCKING
{
    int i = 0;
    for (; i + 2 <= count; i += 2) _mm_storeu_pd(out + i, f(_mm_loadu_pd(in + i)));
    // A last odd value goes through the same routine, in both lanes.
    if (i < count) out[i] = _mm_cvtsd_f64(f(_mm_set1_pd(in[i])));
}

template <Four f>
__attribute__((target("avx2"))) void applyFour(const double* in, double* out, int count) VORN_NONBLOCKING
{
    int i = 0;
    for (; i + 4 <= count; i += 4) _mm256_storeu_pd(out + i, f(_mm256_loadu_pd(in + i)));
    if (i < count)
    {
        // The last one to three values, padded with copies of the last one.
        double lanes[4];
        for (int k = 0; k < 4; ++k) lanes[k] = in[i + (i + k < count ? k : count - 1 - i)];
        _mm256_storeu_pd(lanes, f(_mm256_loadu_pd(lanes)));
        for (int k = 0; i + k < count; ++k) out[i + k] = lanes[k];
    }
}

// tanh x = e / (e + 2) with e = expm1(2 x): exact algebra, and expm1 keeps
// full relative precision near 0. The vector expm1 costs less than half the
// vector tanh. Beyond |x| = 20 tanh rounds to +-1 in double, and the clamp
// keeps e finite; max(lo, x) and min(hi, x) pass a NaN through.
__m128d tanhTwo(__m128d x) VORN_NONBLOCKING
{
    x = _mm_min_pd(_mm_set1_pd(20.0), _mm_max_pd(_mm_set1_pd(-20.0), x));
    const __m128d e = _ZGVbN2v_expm1(_mm_add_pd(x, x));
    return _mm_div_pd(e, _mm_add_pd(e, _mm_set1_pd(2.0)));
}

__attribute__((target("avx2"))) __m256d tanhFour(__m256d x) VORN_NONBLOCKING
{
    x = _mm256_min_pd(_mm256_set1_pd(20.0), _mm256_max_pd(_mm256_set1_pd(-20.0), x));
    const __m256d e = _ZGVdN4v_expm1(_mm256_add_pd(x, x));
    return _mm256_div_pd(e, _mm256_add_pd(e, _mm256_set1_pd(2.0)));
}

__attribute__((target("avx2"))) void tanhPairsFour(StereoValue& a, StereoValue& b) VORN_NONBLOCKING
{
    alignas(32) double y[4];
    _mm256_store_pd(y, tanhFour(_mm256_setr_pd(a.left, a.right, b.left, b.right)));
    a = { y[0], y[1] };
    b = { y[2], y[3] };
}

__attribute__((target("avx2"))) StereoValue tanhPairFour(StereoValue x) VORN_NONBLOCKING
{
    const __m256d y = tanhFour(_mm256_setr_pd(x.left, x.right, x.left, x.right));
    const __m128d low = _mm256_castpd256_pd128(y);
    return { _mm_cvtsd_f64(low), _mm_cvtsd_f64(_mm_unpackhi_pd(low, low)) };
}

template <Two two, Four four>
void apply(const double* in, double* out, int count) VORN_NONBLOCKING
{
    if (withAvx2)
        applyFour<four>(in, out, count);
    else
        applyTwo<two>(in, out, count);
}
#define VORN_ARRAY_FUNCTION(name, function) \
    void name(const double* in, double* out, int count) VORN_NONBLOCKING \
    { \
        apply<_ZGVbN2v_##function, _ZGVdN4v_##function>(in, out, count); \
    }
#else
#define VORN_ARRAY_FUNCTION(name, function) \
    void name(const double* in, double* out, int count) VORN_NONBLOCKING \
    { \
        for (int i = 0; i < count; ++i) out[i] = std::function(in[i]); \
    }
#endif

} // namespace

VORN_ARRAY_FUNCTION(sinArray, sin)
VORN_ARRAY_FUNCTION(cosArray, cos)
VORN_ARRAY_FUNCTION(tanArray, tan)

void tanhArray(const double* in, double* out, int count) VORN_NONBLOCKING
{
#if VORN_HAVE_LIBMVEC
    apply<tanhTwo, tanhFour>(in, out, count);
#else
    for (int i = 0; i < count; ++i) out[i] = std::tanh(in[i]);
#endif
}
VORN_ARRAY_FUNCTION(exp2Array, exp2)
VORN_ARRAY_FUNCTION(expArray, exp)
VORN_ARRAY_FUNCTION(logArray, log)

#if defined(__x86_64__)
namespace {
const bool withSse41 = __builtin_cpu_supports("sse4.1");

__attribute__((target("sse4.1"))) void floorSse41(const double* in, double* out, int count) VORN_NONBLOCKING
{
    int i = 0;
    for (; i + 2 <= count; i += 2) _mm_storeu_pd(out + i, _mm_floor_pd(_mm_loadu_pd(in + i)));
    if (i < count) out[i] = std::floor(in[i]);
}
} // namespace
#endif

void floorArray(const double* in, double* out, int count) VORN_NONBLOCKING
{
#if defined(__x86_64__)
    if (withSse41)
    {
        floorSse41(in, out, count);
        return;
    }
#endif
    for (int i = 0; i < count; ++i) out[i] = std::floor(in[i]);
}

void tanhPairs(StereoValue& a, StereoValue& b) VORN_NONBLOCKING
{
#if VORN_HAVE_LIBMVEC
    if (withAvx2)
    {
        tanhPairsFour(a, b);
        return;
    }
#endif
    a = tanhPair(a);
    b = tanhPair(b);
}

StereoValue tanhPair(StereoValue x) VORN_NONBLOCKING
{
#if VORN_HAVE_LIBMVEC
    if (withAvx2) return tanhPairFour(x);
    const __m128d y = tanhTwo(_mm_setr_pd(x.left, x.right));
    return { _mm_cvtsd_f64(y), _mm_cvtsd_f64(_mm_unpackhi_pd(y, y)) };
#else
    return { std::tanh(x.left), std::tanh(x.right) };
#endif
}

float peakMagnitude(const float* samples, int count) VORN_NONBLOCKING
{
    int i = 0;
    float peak = 0.0f;
#if defined(__SSE2__)
    // maxps gives its second operand when either is NaN: with the running
    // maximum second, a NaN sample leaves it as it was.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 top[4] = { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps() };
    for (; i + 16 <= count; i += 16)
        for (int k = 0; k < 4; ++k)
            top[k] = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4 * k), magnitude), top[k]);
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, _mm_max_ps(_mm_max_ps(top[0], top[1]), _mm_max_ps(top[2], top[3])));
    for (const float lane : lanes)
        peak = lane > peak ? lane : peak;
#endif
    for (; i < count; ++i)
    {
        const float value = std::fabs(samples[i]);
        peak = value > peak ? value : peak;
    }
    return peak;
}

// A multiply then an add, as two roundings: contraction into fused
// multiply-adds, which the wider instruction sets would bring in, is off.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC optimize("fp-contract=off")
#endif
namespace {
template <int Width>
__attribute__((always_inline)) inline void addScaledIn(float* destination, const float* source, float gain,
                                                        int count) VORN_NONBLOCKING
{
    typedef float Lanes __attribute__((vector_size(Width * 4), aligned(4)));
    int i = 0;
    for (; i + Width <= count; i += Width)
    {
        Lanes d, s;
        __builtin_memcpy(&d, destination + i, sizeof d);
        __builtin_memcpy(&s, source + i, sizeof s);
        d = d + s * gain;
        __builtin_memcpy(destination + i, &d, sizeof d);
    }
    for (; i < count; ++i) destination[i] = destination[i] + source[i] * gain;
}

#if defined(__x86_64__)
// Not AVX-512: a live thread that runs no other 512-bit code would wake the
// wider unit every block, which cost more than the sums saved.
__attribute__((target("avx2"))) void addScaledAvx2(float* destination, const float* source, float gain,
                                                   int count) VORN_NONBLOCKING
{
    addScaledIn<8>(destination, source, gain, count);
}
#endif
} // namespace

void addScaled(float* destination, const float* source, float gain, int count) VORN_NONBLOCKING
{
#if defined(__x86_64__)
    if (withAvx2)
        return addScaledAvx2(destination, source, gain, count);
#endif
    addScaledIn<4>(destination, source, gain, count);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

} // namespace vorn::fx
