#include "fx/SectionLanes.h"

#include <algorithm>

// Every lane must round as the scalar sections do: no fused multiply-adds,
// which the wider instruction sets would otherwise bring in.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace vorn::fx {
namespace {

// Chosen once per process, so that an instance's samples never depend on
// which routine ran it (all of them round alike anyway; see the header).
const bool withAvx512 = __builtin_cpu_supports("avx512f");
const bool withAvx2 = __builtin_cpu_supports("avx2");

template <int W>
struct Lanes;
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

// One vector of W lanes: W / 2 instances, left and right in turn. A lane
// beyond the last instance mirrors the first one (its coefficients, state
// and input), so it writes the first instance's own values once more and
// the loop needs no case for it.
template <int W, std::size_t N>
__attribute__((always_inline)) inline void runLanes(std::array<SectionPair, N>* const* chains, const double* gains,
                                                    float* const* left, float* const* right, int instances,
                                                    int count) VORN_NONBLOCKING
{
    using V = typename Lanes<W>::type;
    constexpr int slots = W / 2;
    const auto source = [instances](int slot) VORN_NONBLOCKING { return slot < instances ? slot : 0; };

    V b0[N], b1[N], b2[N], a1[N], a2[N], z1[N], z2[N];
    std::size_t used = 0;
    for (std::size_t k = 0; k < N; ++k)
    {
        if (!(*chains[0])[k].channel[0].enabled) continue; // passes every channel unchanged
        for (int lane = 0; lane < W; ++lane)
        {
            const Biquad& s = (*chains[source(lane / 2)])[k].channel[lane % 2];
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
    V g;
    float* outLeft[slots];
    float* outRight[slots];
    for (int slot = 0; slot < slots; ++slot)
    {
        g[2 * slot] = g[2 * slot + 1] = gains[source(slot)];
        outLeft[slot] = left[source(slot)];
        outRight[slot] = right[source(slot)];
    }

    for (int i = 0; i < count; ++i)
    {
        V x;
        for (int slot = 0; slot < slots; ++slot)
        {
            x[2 * slot] = outLeft[slot][i];
            x[2 * slot + 1] = outRight[slot][i];
        }
        for (std::size_t k = 0; k < used; ++k)
        {
            // y = b0 x + z1; z1 = b1 x - a1 y + z2; z2 = b2 x - a2 y
            const V y = b0[k] * x + z1[k];
            z1[k] = (b1[k] * x - a1[k] * y) + z2[k];
            z2[k] = b2[k] * x - a2[k] * y;
            x = y;
        }
        x = x * g;
        for (int slot = 0; slot < slots; ++slot)
        {
            outLeft[slot][i] = static_cast<float>(x[2 * slot]);
            outRight[slot][i] = static_cast<float>(x[2 * slot + 1]);
        }
    }

    used = 0;
    for (std::size_t k = 0; k < N; ++k)
    {
        if (!(*chains[0])[k].channel[0].enabled) continue;
        for (int lane = 0; lane < 2 * instances; ++lane)
        {
            Biquad& s = (*chains[lane / 2])[k].channel[lane % 2];
            s.z1 = z1[used][lane];
            s.z2 = z2[used][lane];
        }
        ++used;
    }
}

template <std::size_t N>
__attribute__((target("avx512f"))) void runEight(std::array<SectionPair, N>* const* chains, const double* gains,
                                                 float* const* left, float* const* right, int instances,
                                                 int count) VORN_NONBLOCKING
{
    runLanes<8>(chains, gains, left, right, instances, count);
}

template <std::size_t N>
__attribute__((target("avx2"))) void runFour(std::array<SectionPair, N>* const* chains, const double* gains,
                                             float* const* left, float* const* right, int instances,
                                             int count) VORN_NONBLOCKING
{
    for (int from = 0; from < instances; from += 2)
        runLanes<4>(chains + from, gains + from, left + from, right + from, std::min(2, instances - from), count);
}

} // namespace

template <std::size_t N>
bool runChainsInLanes(std::array<SectionPair, N>* const* chains, const double* gains, float* const* left,
                      float* const* right, int instances, int count) VORN_NONBLOCKING
{
    if (withAvx512)
        runEight(chains, gains, left, right, instances, count);
    else if (withAvx2)
        runFour(chains, gains, left, right, instances, count);
    else
        return false;
    return true;
}

template bool runChainsInLanes<6>(std::array<SectionPair, 6>* const*, const double*, float* const*, float* const*, int,
                                  int) VORN_NONBLOCKING;
template bool runChainsInLanes<10>(std::array<SectionPair, 10>* const*, const double*, float* const*, float* const*,
                                   int, int) VORN_NONBLOCKING;

} // namespace vorn::fx
