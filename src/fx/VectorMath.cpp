#include "fx/VectorMath.h"

#include <cmath>

#if VORN_HAVE_LIBMVEC
#include <immintrin.h>

// The vector variants of libmvec, named by the x86-64 vector function ABI:
// two lanes with SSE ("b"), four with AVX2 ("d").
extern "C" {
__m128d _ZGVbN2v_sin(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_cos(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_tan(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_tanh(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_exp2(__m128d) VORN_NONBLOCKING;
__m256d _ZGVdN4v_sin(__m256d) VORN_NONBLOCKING;
__m256d _ZGVdN4v_cos(__m256d) VORN_NONBLOCKING;
__m256d _ZGVdN4v_tan(__m256d) VORN_NONBLOCKING;
__m256d _ZGVdN4v_tanh(__m256d) VORN_NONBLOCKING;
__m256d _ZGVdN4v_exp2(__m256d) VORN_NONBLOCKING;
}
#endif

namespace vorn::fx {
namespace {

#if VORN_HAVE_LIBMVEC
using Two = __m128d (*)(__m128d) VORN_NONBLOCKING;
using Four = __m256d (*)(__m256d) VORN_NONBLOCKING;

// Chosen once per process: every value then goes through the same routine.
const bool withAvx2 = __builtin_cpu_supports("avx2");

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
VORN_ARRAY_FUNCTION(tanhArray, tanh)
VORN_ARRAY_FUNCTION(exp2Array, exp2)

} // namespace vorn::fx
