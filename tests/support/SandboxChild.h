#pragma once
// A sandbox client starts "this same program" as its child. Test and
// benchmark programs that create clients therefore also act as the host
// program: started with a sandbox request file ("vorn-sandbox-<pid>-<n>-XXXXXX.json"),
// they run the program's own entry instead of their own work.
#include <string>

namespace vorn::test
{
inline bool startedAsSandbox(int argc, char** argv)
{
    if (argc != 2)
        return false;
    const std::string argument = argv[1];
    const auto name = argument.substr(argument.find_last_of('/') + 1);
    return name.rfind("vorn-sandbox-", 0) == 0 && name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}
} // namespace vorn::test
