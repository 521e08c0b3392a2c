#include "fx/VectorMath.h"

#include <cmath>

#if VORN_HAVE_LIBMVEC
#include <emmintrin.h>

// The two-lane (SSE) variants of libmvec, named by the x86-64 vector
// function ABI.
extern "C" {
__m128d _ZGVbN2v_sin(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_cos(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_tan(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_tanh(__m128d) VORN_NONBLOCKING;
__m128d _ZGVbN2v_exp2(__m128d) VORN_NONBLOCKING;
}
#endif

namespace vorn::fx {
namespace {

#if VORN_HAVE_LIBMVEC
using Pair = __m128d (*)(__m128d) VORN_NONBLOCKING;

template <Pair f>
void apply(const double* in, double* out, int count) VORN_NONBLOCKING
{
    int i = 0;
    for (; i + 2 <= count; i += 2) _mm_storeu_pd(out + i, f(_mm_loadu_pd(in + i)));
    // An odd last value goes through the same routine, paired with itself.
    if (i < count) out[i] = _mm_cvtsd_f64(f(_mm_set1_pd(in[i])));
}
#define VORN_ARRAY_FUNCTION(name, vector, scalar) \
    void name(const double* in, double* out, int count) VORN_NONBLOCKING { apply<vector>(in, out, count); }
#else
#define VORN_ARRAY_FUNCTION(name, vector, scalar) \
    void name(const double* in, double* out, int count) VORN_NONBLOCKING \
    { \
        for (int i = 0; i < count; ++i) out[i] = scalar(in[i]); \
    }
#endif

} // namespace

VORN_ARRAY_FUNCTION(sinArray, _ZGVbN2v_sin, std::sin)
VORN_ARRAY_FUNCTION(cosArray, _ZGVbN2v_cos, std::cos)
VORN_ARRAY_FUNCTION(tanArray, _ZGVbN2v_tan, std::tan)
VORN_ARRAY_FUNCTION(tanhArray, _ZGVbN2v_tanh, std::tanh)
VORN_ARRAY_FUNCTION(exp2Array, _ZGVbN2v_exp2, std::exp2)

} // namespace vorn::fx
