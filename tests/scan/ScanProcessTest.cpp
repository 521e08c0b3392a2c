// The "scan" action through the real binary: every module reported with the
// right outcome, nothing left behind, the cache, cancelling, bad requests.
#include "HostProcess.h"
#include "LiveJob.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace vorn
{
namespace
{
using namespace vorn::test;
namespace fs = std::filesystem;

// Every process, at any depth below the scan, carries this variable: none may
// be left once the scan has ended.
struct Marker
{
    // The random part keeps parallel test runs, or a later run with a reused process id, from
    // counting each other's processes.
    std::string value = "scan-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());

    // Children inherit the environment, so looking through /proc finds descendants even after
    // their parent has died and they hang below another process. The variable is handed over only
    // through options(), so the test program does not count itself.
    int processesCarryingIt() const
    {
        int count = 0;
        const std::string needle = "VORN_SCAN_TEST_MARK=" + value;
        for (const auto& entry : fs::directory_iterator("/proc"))
        {
            // Entries of /proc that are not processes have no environ file, and a process may end
            // or be unreadable when its turn comes. In those cases the stream yields no text and
            // the entry is not counted.
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            std::stringstream text;
            text << environ.rdbuf();
            // Environment entries are separated by zero bytes. Searching for the value with its
            // terminator keeps a marker ending in "12" from matching one ending in "123"; the
            // comparison at the end of the text accepts a last entry without a terminator.
            const auto all = text.str();
            // A zombie reads empty: it is gone but for its exit status.
            if (all.find(needle + '\0') != std::string::npos || all.size() >= needle.size() && all.compare(all.size() - needle.size(), needle.size(), needle) == 0)
                ++count;
        }
        return count;
    }
};

// One test's surroundings: several runs on the same object share the folder, so a cache file
// written by one run is there for the next.
struct Scan
{
    // Must stay declared before scratch, which is built from it, because members are initialised
    // in declaration order.
    TempDir folder;
    Marker marker;
    fs::path scratch = folder / "tmp"; // the children's request files go here

    Scan() { fs::create_directory(scratch); }

    HostOptions options() const
    {
        HostOptions options;
        // TMPDIR sends temporary files into a folder of their own, where expectNothingLeft() can
        // simply demand emptiness.
        options.environment = { { "VORN_SCAN_TEST_MARK", marker.value }, { "TMPDIR", scratch.string() } };
        options.timeoutSeconds = 300;
        options.workingFolder = folder.path();
        return options;
    }

    // The members are spliced in directly after the action, so nonempty text has to begin with a
    // comma: ", \"threads\": 2" gives {"action": "scan", "threads": 2}.
    HostRun run(const juce::String& members, const HostOptions& given) const
    {
        return runHost(folder.path(), ("{\"action\": \"scan\"" + members + "}").toStdString(), given);
    }
    HostRun run(const juce::String& members) const { return run(members, options()); }

    // Nothing left running, no request file, no core file.
    void expectNothingLeft() const
    {
        // Valid only after the scan has ended, since a running scan carries the marker itself and
        // would be counted.
        EXPECT_EQ(marker.processesCarryingIt(), 0);
        // The message is evaluated only when the expectation fails, so the iterator is
        // dereferenced only if the folder has an entry.
        EXPECT_TRUE(fs::is_empty(scratch)) << fs::directory_iterator(scratch)->path();
        // rfind with position 0 returns 0 exactly when the name begins with "core", so tests must
        // not put files with such names directly into the folder.
        for (const auto& entry : fs::directory_iterator(folder.path()))
            EXPECT_NE(entry.path().filename().string().rfind("core", 0), 0u) << entry.path();
    }
};

// A file that cannot be opened reads as empty text, so a caller that needs the file to exist has
// to check that separately.
std::string readText(const fs::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// JSON::toString adds the quotes and escapes each path. An empty list gives "[]", which is still a
// valid array.
juce::String pathList(const std::vector<fs::path>& paths)
{
    juce::StringArray quoted;
    for (const auto& path : paths)
        quoted.add(juce::JSON::toString(juce::String(path.string())));
    return "[" + quoted.joinIntoString(", ") + "]";
}

// The module lines by path.
std::map<std::string, juce::var> moduleLines(const HostRun& run)
{
    std::map<std::string, juce::var> modules;
    for (const auto& line : run.linesWithPrefix("@@vorn "))
    {
        const auto event = juce::JSON::parse(juce::String::fromUTF8(line.c_str()));
        // Progress events share the prefix and are passed over here.
        if (event["event"] == "module")
        {
            // The map holds one line per path, so a second report would silently replace the
            // first. This check makes the duplicate fail the test while the remaining lines are
            // still collected.
            EXPECT_EQ(modules.count(event["path"].toString().toStdString()), 0u) << "reported twice: " << line;
            modules[event["path"].toString().toStdString()] = event;
        }
    }
    return modules;
}

// Needs a line with a "plugins" array, because the pointer is dereferenced unchecked; the caller
// uses it for "ok" lines only. The order of the plug-ins is kept and so is part of what is
// compared.
juce::StringArray pluginNames(const juce::var& line)
{
    juce::StringArray names;
    for (const auto& plugin : *line["plugins"].getArray())
        names.add(plugin["name"].toString());
    return names;
}

// A bundle whose binary is not one, and a module file that is text.
std::vector<fs::path> damagedModules(const fs::path& folder)
{
    const auto bundle = folder / "Damaged.vst3";
    fs::create_directories(bundle / "Contents" / "x86_64-linux");
    // The content starts with the four ELF magic bytes but has no valid header after them. The
    // folders around it follow the VST3 bundle layout, so the bundle is found like a real one.
    std::ofstream(bundle / "Contents" / "x86_64-linux" / "Damaged.so") << "\177ELF, but no more of one";
    fs::create_directories(folder / "deeper");
    std::ofstream(folder / "deeper" / "Text.vst3") << "not a module\n";
    // A file without a module's extension, left out of the returned list. If the scan reported it,
    // the expected module lists and totals would no longer match.
    std::ofstream(folder / "deeper" / "notes.txt") << "not a module either\n";
    return { bundle, folder / "deeper" / "Text.vst3" };
}

// The lines are checked in three steps: outcome and names for each known module, then selected
// details, then the totals of the result line against the lines actually seen.
TEST(Scan, ReportsEveryModuleWithItsOutcomeAndLeavesNothingBehind)
{
    Scan scan;
    const auto faults = scan.folder / "faults";
    const auto damaged = damagedModules(faults);
    std::vector<fs::path> paths = { VORN_TEST_EFFECT_VST3, VORN_TEST_INSTRUMENT_VST3, VORN_TEST_MULTI_VST3,
                                    VORN_TEST_CARELESS_VST3, VORN_TEST_LATENCY_VST3, VORN_TEST_UNICODE_VST3,
                                    VORN_TEST_SCAN_CRASH_VST3, VORN_TEST_SCAN_HANG_VST3, VORN_TEST_SCAN_PRINT_VST3,
                                    faults };
    // Debian's plug-ins where the suite installed them.
    const fs::path debian = "/usr/lib/vst3";
    // The order matters: is_empty throws for a folder that does not exist, so is_directory has to
    // be asked first.
    const bool withDebian = fs::is_directory(debian) && !fs::is_empty(debian);
    if (withDebian)
        paths.push_back(debian);

    // The limit of 20 seconds is what ends the hanging module. The other modules must finish
    // within it, or their outcomes would change as well.
    const auto run = scan.run(", \"paths\": " + pathList(paths) + ", \"timeoutSeconds\": 20, \"threads\": 2");
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto modules = moduleLines(run);

    struct Expected
    {
        fs::path path;
        const char* outcome;
        const char* plugins; // names, comma-separated, for "ok"
    };
    // Seven rows are "ok", two "refused", one "crashed" and one "timedOut". The totals further
    // down repeat these numbers, so a new row needs a change there too.
    const Expected expected[] = {
        { VORN_TEST_EFFECT_VST3, "ok", "Vorn Test Effect" },
        { VORN_TEST_INSTRUMENT_VST3, "ok", "Vorn Test Instrument" },
        { VORN_TEST_MULTI_VST3, "ok", "Vorn Multi Gain,Vorn Multi Invert,Vorn Multi Swap" },
        { VORN_TEST_CARELESS_VST3, "ok",
          "Vorn Careless Synth,Vorn Careless Sidechain,Vorn Careless Mono Pan,Vorn Careless Mono Delay,Vorn Careless No Controller" },
        { VORN_TEST_LATENCY_VST3, "ok", "Vorn Late Latency,Vorn Latency Knob,Vorn Fixed Buses,Vorn Unread Arrangement" },
        { VORN_TEST_UNICODE_VST3, "ok", "Vorn \xc3\x9cnicode Gain \xc2\xbd" },
        { VORN_TEST_SCAN_CRASH_VST3, "crashed", "" },
        { VORN_TEST_SCAN_HANG_VST3, "timedOut", "" },
        { VORN_TEST_SCAN_PRINT_VST3, "ok", "Vorn Scan Print" },
        { damaged[0], "refused", "" },
        { damaged[1], "refused", "" },
    };
    for (const auto& module : expected)
    {
        SCOPED_TRACE(module.path.string());
        // Stops the test before at() would throw for a module that was not reported.
        ASSERT_EQ(modules.count(module.path.string()), 1u);
        const auto& line = modules.at(module.path.string());
        EXPECT_EQ(line["outcome"].toString(), module.outcome);
        EXPECT_EQ(line["format"].toString(), "VST3");
        EXPECT_FALSE(static_cast<bool>(line["cached"]));
        if (juce::String(module.outcome) == "ok")
            EXPECT_EQ(pluginNames(line).joinIntoString(","), module.plugins);
    }
    // A crashed module's line also carries the number of the signal that ended its process.
    EXPECT_EQ(static_cast<int>(modules.at(VORN_TEST_SCAN_CRASH_VST3)["signal"]), SIGSEGV);
    EXPECT_EQ(modules.at(damaged[0].string())["error"].toString(), "No VST3 processor descriptions found in selected plugin");

    // Each plug-in as a browser lists it; a class that cannot be made says why.
    const auto careless = modules.at(VORN_TEST_CARELESS_VST3)["plugins"];
    // Index 3 is the fourth name in the careless module's row above. The object is compared as
    // text, so the order of its members and the spacing count; only the identifier is taken from
    // the line itself and thus not fixed here.
    EXPECT_EQ(juce::JSON::toString(careless[3], true),
              juce::String(R"({"name": "Vorn Careless Mono Delay", "manufacturer": "Vorn Tests", "identifier": )")
                  + juce::JSON::toString(careless[3]["identifier"])
                  + R"(, "isInstrument": false, "format": "VST3", "buses": {"inputs": [{"name": "Input", "channels": 1, "main": true}], )"
                    R"("outputs": [{"name": "Output", "channels": 1, "main": true}]}, "category": "Fx|Delay", )"
                    R"("latency": 64, "hasEditor": false, "parameterCount": 0, "programCount": 0, "programs": []})");
    // One class that cannot be created does not spoil its module: the outcome is still "ok", and
    // the error stands in that class's own entry.
    EXPECT_EQ(careless[4]["error"].toString(), "VST3 instance creation failed: plug-in class has no edit controller");
    const auto effect = modules.at(VORN_TEST_EFFECT_VST3)["plugins"][0];
    EXPECT_EQ(static_cast<int>(effect["parameterCount"]), 8);
    EXPECT_TRUE(static_cast<bool>(effect["hasEditor"]));
    EXPECT_TRUE(static_cast<bool>(modules.at(VORN_TEST_INSTRUMENT_VST3)["plugins"][0]["isInstrument"]));

    // Stays zero where Debian's folder is absent, so the totals below hold on both kinds of
    // machine.
    int debianModules = 0;
    for (const auto& [path, line] : modules)
        if (fs::path(path).parent_path() == debian)
        {
            ++debianModules;
            EXPECT_EQ(line["outcome"].toString(), "ok") << path << " " << juce::JSON::toString(line, true);
        }
    if (withDebian)
        EXPECT_GT(debianModules, 0);

    const auto result = run.result();
    EXPECT_EQ(static_cast<int>(result["modules"]), static_cast<int>(modules.size()));
    // With 12 Debian modules, for example, the text must begin with "ok": 19, that is 7 from the
    // table plus 12.
    EXPECT_EQ(juce::JSON::toString(result["outcomes"], true),
              juce::String("{\"ok\": ") + juce::String(7 + debianModules) + ", \"refused\": 2, \"crashed\": 1, \"timedOut\": 1}");
    EXPECT_EQ(static_cast<int>(result["cached"]), 0);
    // What the modules printed went to standard error, never into the protocol.
    EXPECT_NE(run.err.find("Vorn Scan Print: loading"), std::string::npos);
    EXPECT_EQ(run.out.find("forged"), std::string::npos);
    scan.expectNothingLeft();
}

// The "cached" member of each module line, by module file name.
std::map<std::string, bool> cachedFlags(const HostRun& run)
{
    // Keyed by file name so that expectations need not spell out the temporary folder. This works
    // only while no two modules of a scan share a file name, since the later one would overwrite
    // the earlier.
    std::map<std::string, bool> flags;
    for (const auto& [path, line] : moduleLines(run))
        flags[fs::path(path).filename().string()] = static_cast<bool>(line["cached"]);
    return flags;
}

TEST(Scan, CacheAnswersUnchangedModulesAndExaminesChangedOnes)
{
    Scan scan;
    // Copies, so that one can be touched.
    const auto modules = scan.folder / "modules";
    fs::create_directory(modules);
    for (const char* module : { VORN_TEST_MULTI_VST3, VORN_TEST_UNICODE_VST3, VORN_TEST_SCAN_CRASH_VST3,
                                VORN_TEST_SCAN_PRINT_VST3 })
        fs::copy(module, modules / fs::path(module).filename(), fs::copy_options::recursive);
    damagedModules(modules);
    auto options = scan.options();
    // Counts every object the Multi module creates, in any process.
    const auto created = scan.folder / "multi-objects";
    options.environment.push_back({ "VORN_MULTI_COUNT_FILE", created.string() });
    const juce::String members = ", \"paths\": " + pathList({ modules }) + ", \"cachePath\": \"scan-cache.json\"";

    const auto cold = scan.run(members, options);
    ASSERT_EQ(cold.exitStatus, 0) << cold.out << cold.err;
    // The maps are compared whole, so a missing or an additional module fails the test just as a
    // wrong flag does.
    const std::map<std::string, bool> none = { { "Damaged.vst3", false }, { "Text.vst3", false }, { "Vorn Multi.vst3", false },
                                               { "Vorn Scan Crash.vst3", false }, { "Vorn Scan Print.vst3", false },
                                               { "Vorn Unicode.vst3", false } };
    EXPECT_EQ(cachedFlags(cold), none);
    ASSERT_TRUE(fs::exists(created));
    // Kept for comparison after the warm run: if the Multi module were examined again, its objects
    // would be counted and the file would change.
    const auto objectsAfterCold = readText(created);

    // Unchanged: every answer from the cache, the crash included, and no module loaded.
    const auto warm = scan.run(members, options);
    ASSERT_EQ(warm.exitStatus, 0) << warm.out << warm.err;
    auto all = none;
    for (auto& [name, cached] : all)
        cached = true;
    EXPECT_EQ(cachedFlags(warm), all);
    for (const auto& [path, line] : moduleLines(cold))
    {
        // A plain copy of a var shares its object, so a deep copy is changed instead. Setting an
        // existing property keeps its place, and with "cached" back at false the text must equal
        // the cold run's line.
        auto again = moduleLines(warm).at(path).clone();
        again.getDynamicObject()->setProperty("cached", false);
        EXPECT_EQ(juce::JSON::toString(again, true), juce::JSON::toString(line, true));
    }
    EXPECT_EQ(readText(created), objectsAfterCold);
    EXPECT_EQ(warm.err.find("Vorn Scan Print"), std::string::npos) << warm.err;
    // Together with the missing print output this shows that the crashing module was not tried
    // again: its outcome came from the cache without a new crash being reported.
    EXPECT_EQ(warm.err.find("*** Plugin process"), std::string::npos) << warm.err;
    // Six is the number of entries in the map of the cold run, the damaged modules included.
    EXPECT_EQ(static_cast<int>(warm.result()["cached"]), 6);

    // A touched module (its binary, deep in the bundle) is examined again, and only it.
    const auto binary = modules / "Vorn Unicode.vst3" / "Contents" / "x86_64-linux" / "Vorn Unicode.so";
    // Only the time changes, not the size. Touching a file deep in a bundle leaves the bundle
    // folder's own time as it was, so the scan has to look inside to notice.
    fs::last_write_time(binary, fs::last_write_time(binary) + std::chrono::seconds(1));
    auto touched = all;
    touched["Vorn Unicode.vst3"] = false;
    EXPECT_EQ(cachedFlags(scan.run(members, options)), touched);

    // A parent may ask for a crashed module again; a vanished one is dropped.
    fs::remove_all(modules / "Text.vst3");
    fs::remove_all(modules / "deeper");
    // Starts again from the all-cached map, because the run just before examined the touched
    // module and stored its new answer.
    auto rescanned = all;
    rescanned.erase("Text.vst3");
    rescanned["Vorn Scan Crash.vst3"] = false;
    // The crash module's file is unchanged and its answer is in the cache; only being named in
    // "rescan" makes the scan examine it again. The others still come from the cache.
    EXPECT_EQ(cachedFlags(scan.run(members + ", \"rescan\": " + pathList({ modules / "Vorn Scan Crash.vst3" }), options)),
              rescanned);
    EXPECT_EQ(readText(scan.folder / "scan-cache.json").find("Text.vst3"), std::string::npos);
    scan.expectNothingLeft();
}

TEST(Scan, CacheFolderIsMadeAndOneThatCannotBeIsRefusedBeforeAnyModule)
{
    Scan scan;
    const juce::String paths = ", \"paths\": " + pathList({ VORN_TEST_MULTI_VST3 });
    // Neither "new" nor "deeper" exists, so more than one folder level has to be made. The
    // relative path is expected to end up below the test's folder.
    const auto made = scan.run(paths + ", \"cachePath\": \"new/deeper/cache.json\"");
    ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
    EXPECT_TRUE(fs::is_regular_file(scan.folder / "new" / "deeper" / "cache.json"));

    // A regular file cannot be a parent folder, so the cache path below can never be created,
    // whatever the user's permissions. The empty list of module lines shows that the refusal comes
    // before any examination.
    std::ofstream(scan.folder / "plain") << "a file, not a folder";
    const auto refused = scan.run(paths + ", \"cachePath\": \"plain/cache.json\"");
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.result()["error"].toString(), "Cannot write the scan cache");
    EXPECT_TRUE(moduleLines(refused).empty()) << refused.out;
    scan.expectNothingLeft();
}

TEST(Scan, DamagedCacheIsIgnoredAndReplaced)
{
    Scan scan;
    const juce::String members = ", \"paths\": " + pathList({ VORN_TEST_MULTI_VST3 }) + ", \"cachePath\": \"cache.json\"";
    // The zeros need an explicit length: built from the bare literal, the string would end at the
    // first zero byte and be empty.
    const std::string damaged[] = {
        "{\"kind\": \"VornVstHost scan cache\", \"build\": ",            // cut short
        "[1, 2, 3]",                                                       // not an object
        "{\"kind\": \"something else\", \"modules\": []}",                 // another file
        std::string("\0\0\0\0", 4),                                        // zeros after a crash
    };
    for (const auto& content : damaged)
    {
        SCOPED_TRACE(content);
        // The temporary stream is closed at the end of the statement, so the content is completely
        // written before the scan starts. It also overwrites the good cache left by the previous
        // round.
        std::ofstream(scan.folder / "cache.json", std::ios::binary) << content;
        const auto first = scan.run(members);
        ASSERT_EQ(first.exitStatus, 0) << first.out << first.err;
        EXPECT_NE(first.err.find("is damaged and was ignored"), std::string::npos) << first.err;
        EXPECT_EQ(static_cast<int>(first.result()["cached"]), 0);
        // The first run must have put a usable cache in place of the damaged one, so the second
        // answers its single module from it and no longer complains.
        const auto second = scan.run(members);
        EXPECT_EQ(static_cast<int>(second.result()["cached"]), 1) << second.out;
        EXPECT_EQ(second.err.find("damaged"), std::string::npos) << second.err;
    }
    // An entry of a module whose report is incomplete is not trusted either.
    std::ofstream(scan.folder / "cache.json") << "{\"kind\": \"VornVstHost scan cache\", \"build\": \"x\", \"modules\": 3}";
    // This is valid JSON of the right kind, but its "modules" is a number instead of a list. Only
    // the absence of cached answers is checked here, not a message.
    EXPECT_EQ(static_cast<int>(scan.run(members).result()["cached"]), 0);
}

TEST(Scan, TerminationEndsChildrenAndKeepsWhatIsKnown)
{
    // A termination signal, or a "cancel" line from a parent that asked for progress.
    for (const bool byLine : { false, true })
    {
        SCOPED_TRACE(byLine ? "cancel line" : "SIGTERM");
        Scan scan;
        // Two threads let the Multi module finish while the hanging one occupies the other thread.
        // The long limit keeps the hanging module from timing out by itself before the test ends
        // the scan.
        const juce::String members = ", \"paths\": " + pathList({ VORN_TEST_MULTI_VST3, VORN_TEST_SCAN_HANG_VST3 })
                                     + ", \"cachePath\": \"cache.json\", \"threads\": 2, \"timeoutSeconds\": 600"
                                     + (byLine ? ", \"progress\": true" : "");
        LiveJob job(scan.folder.path(), ("{\"action\": \"scan\"" + members + "}").toStdString(), scan.options());
        // Ending the scan any earlier could leave no finished module, and the check of the kept
        // cache at the end would have nothing to find.
        const auto multi = job.waitFor([](const juce::var& line) { return line["path"] == VORN_TEST_MULTI_VST3; }, 120);
        ASSERT_EQ(multi["outcome"].toString(), "ok");
        // The hanging module's child and its helper run.
        for (int polls = 0; polls < 600 && scan.marker.processesCarryingIt() < 3; ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The loop above gives up after 600 polls of 100 ms, about a minute. Waiting for all three
        // matters: ending the scan before the helper exists would not show that processes below
        // the child are ended too.
        ASSERT_EQ(scan.marker.processesCarryingIt(), 3); // the scan, the child, the helper
        if (byLine)
            job.send("cancel");
        else
            kill(job.pid(), SIGTERM);
        const auto run = job.finish(60);
        // An exit status of 1 together with a result line shows that the scan shut down in order
        // instead of simply dying from the signal.
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(juce::JSON::toString(run.result(), true), R"({"ok": false, "error": "Cancelled"})");
        EXPECT_EQ(run.out.find(VORN_TEST_SCAN_HANG_VST3), std::string::npos);
        scan.expectNothingLeft();

        // The finished module was kept.
        const auto again = scan.run(", \"paths\": " + pathList({ VORN_TEST_MULTI_VST3 }) + ", \"cachePath\": \"cache.json\"");
        // The cancelled scan must have written its cache before it ended, as this new scan takes
        // the module's answer from there.
        EXPECT_EQ(static_cast<int>(again.result()["cached"]), 1) << again.out;
    }
}

TEST(Scan, FindsModulesInTheStandardFoldersAndSaysHowFarItIs)
{
    Scan scan;
    const auto vst3 = scan.folder / "vst3";
    const auto lv2 = scan.folder / "lv2";
    fs::create_directories(vst3 / "vendor");
    fs::create_directories(lv2 / "Empty.lv2");
    // A bundle keeps its name: its binary inside is named after it.
    fs::create_directory_symlink(VORN_TEST_MULTI_VST3, vst3 / "vendor" / "Vorn Multi.vst3");
    // The cases below expect the paths of these links, not of the bundles they point to, so the
    // scan has to follow links but report the path where it found them.
    fs::create_directory_symlink(VORN_TEST_UNICODE_VST3, vst3 / "Vorn Unicode.vst3");
    auto options = scan.options();
    // The second folder in the list does not exist and must be passed over without an error,
    // unlike a missing folder named in "paths".
    options.environment.push_back({ "VST3_PATH", vst3.string() + ":" + (scan.folder / "missing").string() });
    options.environment.push_back({ "LV2_PATH", lv2.string() });
    // Standard folders below the home folder are searched too, so modules installed for the user
    // running the tests would otherwise turn up in the results.
    options.environment.push_back({ "HOME", scan.folder.path().string() });

    struct Case
    {
        const char* members;
        std::vector<fs::path> modules;
    };
    // The paths stand in the byte order of the map from moduleLines(), not in the order of
    // reporting: "lv2" comes before "vst3", and "Vorn Unicode.vst3" before "vendor" because
    // capitals sort before small letters.
    const Case cases[] = {
        { "", { lv2 / "Empty.lv2", vst3 / "Vorn Unicode.vst3", vst3 / "vendor" / "Vorn Multi.vst3" } },
        { ", \"formats\": [\"vst3\"]", { vst3 / "Vorn Unicode.vst3", vst3 / "vendor" / "Vorn Multi.vst3" } },
        { ", \"formats\": [\"VST3\"]", { vst3 / "Vorn Unicode.vst3", vst3 / "vendor" / "Vorn Multi.vst3" } },
        { ", \"formats\": [\"lv2\"]", { lv2 / "Empty.lv2" } },
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.members);
        // No "paths" member is sent, which is what makes the scan turn to the standard folders.
        const auto run = scan.run(juce::String(test.members) + ", \"progress\": true, \"threads\": 1", options);
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        std::vector<fs::path> found;
        for (const auto& [path, line] : moduleLines(run))
            found.push_back(path);
        EXPECT_EQ(found, test.modules);
        for (const auto& [path, line] : moduleLines(run))
            EXPECT_EQ(line["outcome"].toString(), fs::path(path).extension() == ".vst3" ? "ok" : "refused") << path;

        // Progress lines count up to the total, the last one before the result line.
        const auto lines = run.linesWithPrefix("@@vorn ");
        // Starts below zero so that a first progress line with 0 done passes. Each later line must
        // be strictly higher, and the last must equal the total, for example 3 in the first case.
        int done = -1;
        for (const auto& line : lines)
        {
            const auto event = juce::JSON::parse(juce::String::fromUTF8(line.c_str()));
            if (event["event"] != "progress")
                continue;
            EXPECT_GT(static_cast<int>(event["done"]), done);
            EXPECT_EQ(static_cast<int>(event["total"]), static_cast<int>(test.modules.size()));
            done = event["done"];
        }
        EXPECT_EQ(done, static_cast<int>(test.modules.size()));
        EXPECT_NE(lines.back().find("\"progress\""), std::string::npos);
    }
    // Without "progress" there are none.
    EXPECT_EQ(scan.run(", \"formats\": [\"lv2\"]", options).out.find("progress"), std::string::npos);
}

TEST(Scan, RefusesBadRequests)
{
    Scan scan;
    // The second text is only the beginning of the expected error, because the message about a
    // missing path goes on with the path itself.
    const std::pair<const char*, const char*> cases[] = {
        { ", \"formats\": []", "formats must list \"vst3\" and/or \"lv2\"" },
        { ", \"formats\": [\"vst2\"]", "formats must list \"vst3\" and/or \"lv2\"" },
        { ", \"paths\": \"/usr/lib/vst3\"", "Expected an array of paths: paths" },
        { ", \"paths\": [\"\"]", "Expected an array of paths: paths" },
        { ", \"paths\": [\"no such folder\"]", "Scan path does not exist: " },
        { ", \"threads\": 0", "Out-of-range/nonfinite number: threads" },
        { ", \"timeoutSeconds\": 0", "Out-of-range/nonfinite number: timeoutSeconds" },
        { ", \"progress\": 1", "Expected true or false: progress" },
        { ", \"rescan\": \"all\"", "Expected an array of paths: rescan" },
        { ", \"cachePath\": \"\"", "Expected nonempty string: cachePath" },
    };
    for (const auto& [members, error] : cases)
    {
        SCOPED_TRACE(members);
        const juce::String request(members);
        // Requests without "paths" get an empty list. If a bad value were accepted by mistake, the
        // scan would then have nothing to examine instead of going through the machine's standard
        // folders.
        const auto run = scan.run(request.contains("\"paths\"") ? request : ", \"paths\": []" + request);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_TRUE(run.result()["error"].toString().startsWith(error)) << run.out;
    }
}
} // namespace
} // namespace vorn
