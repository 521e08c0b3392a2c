// The process entry as the parent application sees it: request file in,
// one result line and an exit status out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "HostProcess.h"
#include "SampleFiles.h"
#include "TempDir.h"

using namespace vorn::test;

namespace
{
// Compared as a whole, so a change to the host's list of actions has to be made here as well.
const std::string unknownAction =
    "Unknown action; expected status, inspect, render, editor, preview, engine, or selftest";

// Builds the exact bytes of an error reply, with a newline before and after the JSON object. The
// message goes in unescaped, which suits texts without quotes or backslashes; tests whose message
// can vary parse the reply with `run.result()` instead.
std::string errorLine(const std::string& message)
{
    return "\n{\"ok\": false, \"error\": \"" + message + "\"}\n";
}
} // namespace

TEST(ProcessEntry, StatusReply)
{
    TempDir dir;
    const auto run = runHost(dir.path(), R"({"action": "status"})");
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.out, "\n{\"ok\": true, \"engine\": \"JUCE VST3\", \"version\": \"3\", "
                       "\"livePreview\": true, \"liveEngine\": true, \"formats\": [\"VST3\", \"LV2\"]}\n");
}

TEST(ProcessEntry, BadRequestsGetOneErrorLine)
{
    struct Case
    {
        std::string request;
        std::string message;
    };
    // An empty file, a non-object, a missing `action` and an unusable one are told apart by
    // message; an empty string and a number share one. `Status` fails because names are matched
    // with their case.
    const std::vector<Case> cases = {
        {"", "Request file is empty"},
        {"[1, 2]", "Request must be a JSON object"},
        {"\"status\"", "Request must be a JSON object"},
        {"12", "Request must be a JSON object"},
        {"null", "Request must be a JSON object"},
        {"{}", "Missing field: action"},
        {R"({"action": ""})", "Expected nonempty string: action"},
        {R"({"action": 7})", "Expected nonempty string: action"},
        {R"({"action": "Status"})", unknownAction},
        {R"({"action": "explode"})", unknownAction},
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        const auto run = runHost(dir.path(), c.request);
        EXPECT_EQ(run.exitStatus, 1) << c.request;
        EXPECT_EQ(run.out, errorLine(c.message)) << c.request;
    }
}

TEST(ProcessEntry, InvalidJsonNamesTheParserError)
{
    TempDir dir;
    const auto run = runHost(dir.path(), R"({"action": )");
    EXPECT_EQ(run.exitStatus, 1);
    const auto reply = run.result();
    EXPECT_EQ(reply["ok"], juce::var(false));
    EXPECT_TRUE(reply["error"].toString().startsWith("Invalid JSON: ")) << run.out;
    // The parser's wording is left open, but something must follow the prefix: the bare prefix has
    // equal length and fails.
    EXPECT_GT(reply["error"].toString().length(), juce::String("Invalid JSON: ").length());
}

TEST(ProcessEntry, ArgumentCountMustBeOne)
{
    TempDir dir;
    writeText(dir / "r.json", R"({"action": "status"})");
    const auto usage = errorLine("Usage: VornVstHost.exe <request.json>");
    // None and two bracket the one accepted count. The file passed twice holds a valid request, so
    // the count alone causes the failure.
    for (const auto& arguments : {std::vector<std::string>{},
                                  std::vector<std::string>{(dir / "r.json").string(), (dir / "r.json").string()}})
    {
        const auto run = runHostArgs(arguments);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.out, usage);
    }
}

TEST(ProcessEntry, RequestFileProblems)
{
    TempDir dir;
    const auto missing = runHostArgs({(dir / "missing.json").string()});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.result()["ok"], juce::var(false));
    EXPECT_TRUE(missing.result()["error"].toString().isNotEmpty());

    const auto big = dir / "big.json";
    // Creates an empty file and closes it at once, since `resize_file` needs an existing one. The
    // next line extends it to 67,108,865 bytes, one past the limit.
    std::ofstream{big};
    std::filesystem::resize_file(big, 64ull * 1024 * 1024 + 1);
    const auto tooBig = runHostArgs({big.string()});
    EXPECT_EQ(tooBig.exitStatus, 1);
    EXPECT_EQ(tooBig.out, errorLine("Request/state file exceeds 64 MiB"));

    // A directory opens but cannot be read.
    std::filesystem::create_directory(dir / "folder.json");
    const auto folder = runHostArgs({(dir / "folder.json").string()});
    EXPECT_EQ(folder.exitStatus, 1);
    EXPECT_EQ(folder.result()["ok"], juce::var(false));
}

TEST(ProcessEntry, RequestOfExactlySixtyFourMebibytesIsRead)
{
    TempDir dir;
    std::string request = R"({"action": "status"})";
    // Trailing spaces are legal JSON whitespace, so the padded request still parses. Its
    // 67,108,864 bytes are exactly the limit that `RequestFileProblems` exceeds by one.
    request.resize(64u * 1024 * 1024, ' ');
    const auto run = runHost(dir.path(), request);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.result()["engine"], juce::var("JUCE VST3"));
}

TEST(ProcessEntry, HostileRequestTextsGetOneErrorLine)
{
    // Deep nesting, number tricks, bytes that are not UTF-8, text after the
    // object: each is one error reply, never a crash or a guess.
    std::string manyKeys = R"({"action": "status", "x": {)";
    // Distinct names k0 to k199999, with a comma before each but the first, keep the text valid
    // JSON apart from the member limit.
    for (int i = 0; i < 200000; ++i)
        manyKeys += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    manyKeys += "}}";
    // A bare `Invalid JSON: ` prefix leaves the parser's wording open. The unclosed rows expect
    // the nesting message too, so the depth limit must be met before the end of the text. The NUL
    // row passes its length because a plain C string would stop at the NUL: 20 bytes, the NUL and
    // 21 more make 42.
    const struct
    {
        std::string request;
        std::string errorPrefix;
    } rows[] = {
        {R"({"action":"status","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
         "Invalid JSON: nesting deeper than 512 levels"},
        {R"({"action":"status","x":)" + std::string(3'000'000, '['), "Invalid JSON: nesting deeper than 512 levels"},
        {[] {
             std::string deep = R"({"action":"status","x":)";
             for (int i = 0; i < 200000; ++i)
                 deep += R"({"a":)";
             return deep;
         }(),
         "Invalid JSON: nesting deeper than 512 levels"},
        {manyKeys, "Invalid JSON: an object with more than 1024 members"},
        {"{\"action\": \"status\", \"path\": \"out\xE9.raw\"}", "Invalid JSON: "},
        {R"({"action": "status"} trailing)", "Invalid JSON: "},
        {std::string("{\"action\": \"status\"}\0{\"action\": \"explode\"}", 42), "Invalid JSON: NUL byte at offset 20"},
        {R"({'action': 'status'})", "Invalid JSON: "},
        {R"({"action": "status", "n": 01000})", "Invalid JSON: "},
        {R"({"action": "st\u0000atus"})", "Strings must not contain NUL"},
    };
    for (const auto& row : rows)
    {
        TempDir dir;
        const auto run = runHost(dir.path(), row.request);
        // Rows run to three million characters, so failure messages quote the first 60.
        const auto shown = row.request.substr(0, 60);
        // Checked apart from the exit status, so a host killed by a signal shows as a crash and
        // not as a refused request.
        EXPECT_EQ(run.signal, 0) << shown;
        EXPECT_EQ(run.exitStatus, 1) << shown;
        const auto error = run.result()["error"].toString().toStdString();
        // `rfind` from position 0 can match at the start alone, which makes this a prefix test.
        EXPECT_EQ(error.rfind(row.errorPrefix, 0), 0u) << shown << " gave " << error;
    }
}

TEST(ProcessEntry, AnEmptyMemberNameIsAccepted)
{
    TempDir dir;
    const auto run = runHost(dir.path(), R"({"action": "status", "": 1})");
    EXPECT_EQ(run.exitStatus, 0) << run.out;
}
