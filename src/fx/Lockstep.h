#pragma once
// Blocks of several effect instances, those of one shape run side by side.
#include "fx/Effect.h"

namespace vorn::fx {

// One instance's block: its effect and its channels, processed in place.
struct LockstepJob
{
    Effect* effect;
    float* left;
    float* right;
};

// Jobs one call takes at most.
constexpr int maxLockstepJobs = 16;

// Runs every job's effect over `count` frames, without keys: instances of
// one nonzero lockstepShape() in groups through processTogether, in the
// order of the jobs, the others alone. Each instance gets the samples of its
// own process(). The jobs hold distinct instances.
void processInLockstep(const LockstepJob* jobs, int jobCount, int count) VORN_NONBLOCKING;

} // namespace vorn::fx
