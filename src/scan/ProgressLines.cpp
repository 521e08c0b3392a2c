/*
 * Counts finished work and emits progress lines, spaced by the time since the last one.
 */
#include "scan/ProgressLines.h"

#include "app/Fields.h"
#include "app/OutputLines.h"

namespace vorn::scan
{
void ProgressLines::done(int count)
{
    finished += count;
    if (wanted && std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(100))
        say();
}

void ProgressLines::finish()
{
    // `said` starts at -1, so a job of zero items still gets its line.
    if (wanted && said != finished)
        say();
}

void ProgressLines::say()
{
    last = std::chrono::steady_clock::now();
    said = finished;
    emit(object({ { "event", "progress" }, { "done", finished }, { "total", total } }));
}
} // namespace vorn::scan
