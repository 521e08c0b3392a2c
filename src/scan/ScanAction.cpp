// The "scan" action: every plug-in module in the given folders, each
// examined in a child process of its own (several at once), or answered from
// the cache when it has not changed.
#include "scan/ScanAction.h"

#include "app/Fields.h"
#include "app/JobProgress.h"
#include "app/OutputLines.h"
#include "app/TerminationSignals.h"
#include "scan/Examination.h"
#include "scan/Modules.h"
#include "scan/ScanCache.h"
#include "scan/ScanRequest.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <vector>

namespace vorn
{
namespace
{
using namespace scan;
using Clock = std::chrono::steady_clock;

constexpr int waitSliceMs = 50; // how often a termination request is looked at

struct Totals
{
    std::map<juce::String, int> outcomes { { "ok", 0 }, { "refused", 0 }, { "crashed", 0 }, { "timedOut", 0 } };
    int cached = 0;
};

// The module line: {"event", "path", "format", "outcome", "cached", ...the rest of the report}.
void reportModule(const Module& module, const juce::var& report, bool cached, Totals& totals)
{
    auto* line = new juce::DynamicObject();
    line->setProperty("event", "module");
    line->setProperty("path", juce::String::fromUTF8(module.path.c_str()));
    // Spelt as plug-in reports and "status" spell it.
    line->setProperty("format", report["format"].toString().toUpperCase());
    line->setProperty("outcome", report["outcome"]);
    line->setProperty("cached", cached);
    for (const auto& member : report.getDynamicObject()->getProperties())
        if (member.name.toString() != "format" && member.name.toString() != "outcome")
            line->setProperty(member.name, member.value);
    emit(juce::var(line));
    ++totals.outcomes[report["outcome"].toString()];
    totals.cached += cached ? 1 : 0;
}

bool mustRescan(const ScanRequest& request, const Module& module)
{
    return request.rescanAll
           || std::any_of(request.rescan.begin(), request.rescan.end(),
                          [&](const auto& named) { return sameFile(named, module.path); });
}

// Waits until one of the running examinations has output, or its time is
// up, or the slice is over.
void awaitOutput(const std::vector<std::unique_ptr<Examination>>& running)
{
    std::vector<pollfd> ends;
    auto wake = Clock::now() + std::chrono::milliseconds(waitSliceMs);
    for (const auto& examination : running)
    {
        for (const int descriptor : { examination->output(), examination->ending() })
            if (descriptor >= 0)
                ends.push_back({ descriptor, POLLIN, 0 });
        wake = std::min(wake, examination->deadline());
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wake - Clock::now()).count();
    poll(ends.data(), ends.size(), static_cast<int>(std::clamp<long long>(left, 0, waitSliceMs)));
}
} // namespace

juce::var scanAction(const juce::var& request)
{
    const auto started = Clock::now();
    watchTerminationSignals();
    const auto scan = readScanRequest(request);
    // Progress lines; signals, and with "progress" a "cancel" line on standard input.
    JobProgress progress(request);
    if (scan.cachePath)
        ScanCache::prepareFolder(*scan.cachePath);
    auto cache = scan.cachePath ? ScanCache::read(*scan.cachePath) : ScanCache();
    const auto modules = findModules(scan);
    Totals totals;
    progress.start(static_cast<std::int64_t>(modules.size()));
    std::int64_t done = 0;

    // Unchanged modules are answered at once; the others wait for a child.
    std::deque<std::pair<Module, Stamp>> waiting;
    for (const auto& module : modules)
    {
        const auto stamp = stampOf(module.path);
        const auto known = mustRescan(scan, module) ? juce::var() : cache.find(module.path, stamp);
        if (known.getDynamicObject() != nullptr)
        {
            reportModule(module, known, true, totals);
            progress.report(++done);
        }
        else
            waiting.emplace_back(module, stamp);
    }

    std::vector<std::unique_ptr<Examination>> running;
    std::map<const Examination*, Stamp> stamps;
    const auto timeout = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(scan.timeoutSeconds));
    while ((!waiting.empty() || !running.empty()) && !progress.cancelAsked())
    {
        while (!waiting.empty() && static_cast<int>(running.size()) < scan.threads)
        {
            running.push_back(std::make_unique<Examination>(waiting.front().first, Clock::now() + timeout));
            stamps[running.back().get()] = waiting.front().second;
            waiting.pop_front();
        }
        awaitOutput(running);
        for (auto it = running.begin(); it != running.end();)
        {
            auto& examination = **it;
            if (!examination.advance())
            {
                ++it;
                continue;
            }
            reportModule(examination.module(), examination.report(), false, totals);
            cache.store(examination.module().path, stamps[&examination], examination.report());
            stamps.erase(&examination);
            progress.report(++done);
            it = running.erase(it);
        }
    }
    // Cancelled: children end with their helpers; what is known is kept.
    running.clear();
    if (scan.cachePath)
        cache.write(*scan.cachePath);
    if (progress.cancelAsked())
        throw std::runtime_error("Cancelled");
    progress.finish();

    auto* outcomes = new juce::DynamicObject();
    for (const char* outcome : { "ok", "refused", "crashed", "timedOut" })
        outcomes->setProperty(outcome, totals.outcomes[outcome]);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return object({ { "ok", true },
                    { "modules", static_cast<int>(modules.size()) },
                    { "outcomes", juce::var(outcomes) },
                    { "cached", totals.cached },
                    { "seconds", std::round(seconds * 1000.0) / 1000.0 } });
}
} // namespace vorn
