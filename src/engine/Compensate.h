#pragma once
// Latency compensation: delays that line up paths of different plug-in latency.
namespace vorn
{
class Engine;
struct EngineMix;

// Gives every track and send of `mix` its delay line and sets the mix latency.
// Lines of tracks with an id are kept in the engine's delay cache, so an
// unchanged path keeps its audio across mix updates.
void compensate(Engine& engine, EngineMix& mix);
} // namespace vorn
