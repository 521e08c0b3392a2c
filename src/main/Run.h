#pragma once
namespace vorn
{
// One job from start-up to the result line; returns the exit status.
int run(int argc, char** argv);
} // namespace vorn
