/*
 * Sorts jobs into groups of equal shape and runs each group with one call, a job without partners
 * through its plain process().
 */
#include "fx/Lockstep.h"

#include <cstdint>

namespace vorn::fx {

void processInLockstep(const LockstepJob* jobs, int jobCount, int count) VORN_NONBLOCKING
{
    // Fixed arrays spare an allocation, so jobCount must not exceed maxLockstepJobs.
    std::uint32_t shapes[maxLockstepJobs];
    bool done[maxLockstepJobs];
    for (int i = 0; i < jobCount; ++i)
    {
        shapes[i] = jobs[i].effect->lockstepShape();
        done[i] = false;
    }
    for (int i = 0; i < jobCount; ++i)
    {
        if (done[i]) continue;
        Effect* instances[Effect::lockstepWidth];
        float* left[Effect::lockstepWidth];
        float* right[Effect::lockstepWidth];
        int together = 0;
        for (int j = i; j < jobCount && together < Effect::lockstepWidth; ++j)
        {
            // Job i joins its own group even with shape 0, which takes no partners: shapes 5, 0,
            // 5, 0 give jobs 0 and 2 together, then 1, then 3.
            if (done[j] || (j > i && (shapes[i] == 0 || shapes[j] != shapes[i]))) continue;
            instances[together] = jobs[j].effect;
            left[together] = jobs[j].left;
            right[together] = jobs[j].right;
            ++together;
            done[j] = true;
        }
        if (together == 1)
            instances[0]->process(left[0], right[0], count, nullptr, nullptr);
        else
            instances[0]->processTogether(instances, left, right, together, count);
    }
}

} // namespace vorn::fx
