#pragma once
// {"event": "progress", "done", "total"} lines for a parent's progress bar:
// at most about ten a second, and always one at completion. Main thread.
#include <chrono>

namespace vorn::scan
{
class ProgressLines
{
public:
    ProgressLines(bool wanted, int total) : wanted(wanted), total(total) {}

    // `count` more done; says so unless a line went out less than 100 ms ago.
    void done(int count);
    // The line at completion (before the result line).
    void finish();

private:
    void say();

    bool wanted;
    int total;
    int finished = 0;
    int said = -1; // the count the last line gave
    std::chrono::steady_clock::time_point last {};
};
} // namespace vorn::scan
