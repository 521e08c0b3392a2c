#include "fx/SectionLanes.h"

#if defined(__x86_64__)
#include <algorithm>

#include <immintrin.h>
#endif

// Every lane must round as the scalar sections do: no fused multiply-adds,
// which the wider instruction sets would otherwise bring in.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace vorn::fx {
namespace {

// The lane's chain: lanes beyond the last chain mirror the first one.
int laneChain(int lane, int instances) VORN_NONBLOCKING
{
    return lane / 2 < instances ? lane / 2 : 0;
}

template <int W>
struct Lanes;
template <>
struct Lanes<2>
{
    typedef double type __attribute__((vector_size(16)));
};
template <>
struct Lanes<4>
{
    typedef double type __attribute__((vector_size(32)));
};
template <>
struct Lanes<8>
{
    typedef double type __attribute__((vector_size(64)));
};

// The sections of up to W / 2 chains in vectors of W lanes: lane 2 j is
// chain j's left channel, lane 2 j + 1 its right. A lane beyond the last
// chain mirrors the first one (its coefficients, state and input), so it
// computes that chain's own values once more and no step needs a case for it.
template <int W, std::size_t N>
struct LaneChain
{
    using V = typename Lanes<W>::type;

    V b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
    V gain;
    std::size_t used = 0;

    __attribute__((always_inline)) void load(std::array<SectionPair, N>* const* chains, const double* gains,
                                             int instances) VORN_NONBLOCKING
    {
        for (std::size_t k = 0; k < N; ++k)
        {
            if (!(*chains[0])[k].channel[0].enabled) continue; // passes every channel unchanged
            for (int lane = 0; lane < W; ++lane)
            {
                const Biquad& s = (*chains[laneChain(lane, instances)])[k].channel[lane % 2];
                b0[used][lane] = s.b0;
                b1[used][lane] = s.b1;
                b2[used][lane] = s.b2;
                a1[used][lane] = s.a1;
                a2[used][lane] = s.a2;
                z1[used][lane] = s.z1;
                z2[used][lane] = s.z2;
            }
            ++used;
        }
        for (int lane = 0; lane < W; ++lane) gain[lane] = gains[laneChain(lane, instances)];
    }

    // One frame of every lane, in place, through the sections in turn, then the gain.
    __attribute__((always_inline)) void step(V& frame) VORN_NONBLOCKING
    {
        V x = frame;
        for (std::size_t k = 0; k < used; ++k)
        {
            // y = b0 x + z1; z1 = b1 x - a1 y + z2; z2 = b2 x - a2 y
            const V y = b0[k] * x + z1[k];
            z1[k] = (b1[k] * x - a1[k] * y) + z2[k];
            z2[k] = b2[k] * x - a2[k] * y;
            x = y;
        }
        frame = x * gain;
    }

    // Frames [from, to), gathered and scattered one at a time.
    __attribute__((always_inline)) void run(float* const* rows, int from, int to) VORN_NONBLOCKING
    {
        for (int i = from; i < to; ++i)
        {
            V x;
            for (int lane = 0; lane < W; ++lane) x[lane] = rows[lane][i];
            step(x);
            for (int lane = 0; lane < W; ++lane) rows[lane][i] = static_cast<float>(x[lane]);
        }
    }

    __attribute__((always_inline)) void store(std::array<SectionPair, N>* const* chains, int instances) VORN_NONBLOCKING
    {
        std::size_t at = 0;
        for (std::size_t k = 0; k < N; ++k)
        {
            if (!(*chains[0])[k].channel[0].enabled) continue;
            for (int lane = 0; lane < 2 * instances; ++lane)
            {
                Biquad& s = (*chains[lane / 2])[k].channel[lane % 2];
                s.z1 = z1[at][lane];
                s.z2 = z2[at][lane];
            }
            ++at;
        }
    }
};

} // namespace

template <std::size_t N>
bool runChainInLanes(std::array<SectionPair, N>& chain, double gain, float* left, float* right,
                     int count) VORN_NONBLOCKING
{
    for (const SectionPair& stage : chain)
        if (stage.channel[0].enabled != stage.channel[1].enabled) return false;
    std::array<SectionPair, N>* chains[1] = { &chain };
    LaneChain<2, N> lanes;
    lanes.load(chains, &gain, 1);
    float* rows[2] = { left, right };
    lanes.run(rows, 0, count);
    lanes.store(chains, 1);
    return true;
}

#if defined(__x86_64__)
namespace {

// Chosen once per process, so that an instance's samples never depend on
// which routine ran it (all of them round alike anyway; see the header).
const bool withAvx512 = __builtin_cpu_supports("avx512f");
const bool withAvx2 = __builtin_cpu_supports("avx2");

// Each lane's channel.
template <int W>
void laneRows(float* const* left, float* const* right, int instances, float* (&rows)[W]) VORN_NONBLOCKING
{
    for (int lane = 0; lane < W; ++lane)
    {
        const int chain = laneChain(lane, instances);
        rows[lane] = lane % 2 == 0 ? left[chain] : right[chain];
    }
}

// Rows of eight lanes become columns: r[i][j] and r[j][i] trade places.
__attribute__((target("avx512f"), always_inline)) inline void transpose(__m512d (&r)[8]) VORN_NONBLOCKING
{
    __m512d t[8];
    for (int i = 0; i < 8; i += 2)
    {
        t[i] = _mm512_unpacklo_pd(r[i], r[i + 1]);
        t[i + 1] = _mm512_unpackhi_pd(r[i], r[i + 1]);
    }
    __m512d u[8];
    for (int i = 0; i < 8; i += 4)
        for (int j = 0; j < 2; ++j)
        {
            u[i + 2 * j] = _mm512_shuffle_f64x2(t[i + j], t[i + j + 2], 0x88);
            u[i + 2 * j + 1] = _mm512_shuffle_f64x2(t[i + j], t[i + j + 2], 0xdd);
        }
    // u[0]: frames 0 and 4 of rows 0-3, u[1]: 2 and 6, u[2]: 1 and 5, u[3]: 3 and 7.
    constexpr int frames[4][2] = { { 0, 4 }, { 2, 6 }, { 1, 5 }, { 3, 7 } };
    for (int i = 0; i < 4; ++i)
    {
        r[frames[i][0]] = _mm512_shuffle_f64x2(u[i], u[i + 4], 0x88);
        r[frames[i][1]] = _mm512_shuffle_f64x2(u[i], u[i + 4], 0xdd);
    }
}

// Up to four chains in the eight lanes of AVX-512 registers.
template <std::size_t N>
__attribute__((target("avx512f"))) void runEight(std::array<SectionPair, N>* const* chains, const double* gains,
                                                 float* const* left, float* const* right, int instances,
                                                 int count) VORN_NONBLOCKING
{
    LaneChain<8, N> lanes;
    lanes.load(chains, gains, instances);
    float* rows[8];
    laneRows(left, right, instances, rows);
    // Eight frames at a time: every lane's eight samples load as one row,
    // and a transpose turns the rows into frames and back.
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m512d block[8];
        for (int lane = 0; lane < 8; ++lane) block[lane] = _mm512_cvtps_pd(_mm256_loadu_ps(rows[lane] + i));
        transpose(block);
        for (auto& frame : block) lanes.step(reinterpret_cast<Lanes<8>::type&>(frame));
        transpose(block);
        for (int lane = 0; lane < 2 * instances; ++lane) _mm256_storeu_ps(rows[lane] + i, _mm512_cvtpd_ps(block[lane]));
    }
    lanes.run(rows, i, count);
    lanes.store(chains, instances);
}

// Two chains at a time in the four lanes of AVX2 registers, a frame at a time.
template <std::size_t N>
__attribute__((target("avx2"))) void runFour(std::array<SectionPair, N>* const* chains, const double* gains,
                                             float* const* left, float* const* right, int instances,
                                             int count) VORN_NONBLOCKING
{
    for (int from = 0; from < instances; from += 2)
    {
        const int pair = std::min(2, instances - from);
        LaneChain<4, N> lanes;
        lanes.load(chains + from, gains + from, pair);
        float* rows[4];
        laneRows(left + from, right + from, pair, rows);
        lanes.run(rows, 0, count);
        lanes.store(chains + from, pair);
    }
}

} // namespace

template <std::size_t N>
bool runChainsInLanesWith(LaneRoutine routine, std::array<SectionPair, N>* const* chains, const double* gains,
                          float* const* left, float* const* right, int instances, int count) VORN_NONBLOCKING
{
    static_assert(Effect::lockstepWidth <= 4, "runEight takes four chains at most");
    if (routine == LaneRoutine::Avx512 && withAvx512)
        runEight(chains, gains, left, right, instances, count);
    else if (routine == LaneRoutine::Avx2 && withAvx2)
        runFour(chains, gains, left, right, instances, count);
    else
        return false;
    return true;
}

template <std::size_t N>
bool runChainsInLanes(std::array<SectionPair, N>* const* chains, const double* gains, float* const* left,
                      float* const* right, int instances, int count) VORN_NONBLOCKING
{
    return runChainsInLanesWith(withAvx512 ? LaneRoutine::Avx512 : LaneRoutine::Avx2, chains, gains, left, right,
                                instances, count);
}

#else

template <std::size_t N>
bool runChainsInLanesWith(LaneRoutine, std::array<SectionPair, N>* const*, const double*, float* const*, float* const*,
                          int, int) VORN_NONBLOCKING
{
    return false;
}

template <std::size_t N>
bool runChainsInLanes(std::array<SectionPair, N>* const*, const double*, float* const*, float* const*, int,
                      int) VORN_NONBLOCKING
{
    return false;
}

#endif

template bool runChainInLanes<6>(std::array<SectionPair, 6>&, double, float*, float*, int) VORN_NONBLOCKING;
template bool runChainInLanes<10>(std::array<SectionPair, 10>&, double, float*, float*, int) VORN_NONBLOCKING;
template bool runChainsInLanes<6>(std::array<SectionPair, 6>* const*, const double*, float* const*, float* const*, int,
                                  int) VORN_NONBLOCKING;
template bool runChainsInLanes<10>(std::array<SectionPair, 10>* const*, const double*, float* const*, float* const*,
                                   int, int) VORN_NONBLOCKING;
template bool runChainsInLanesWith<6>(LaneRoutine, std::array<SectionPair, 6>* const*, const double*, float* const*,
                                      float* const*, int, int) VORN_NONBLOCKING;
template bool runChainsInLanesWith<10>(LaneRoutine, std::array<SectionPair, 10>* const*, const double*,
                                       float* const*, float* const*, int, int) VORN_NONBLOCKING;

} // namespace vorn::fx
