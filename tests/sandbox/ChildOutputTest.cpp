// Sorting a sandbox child's output: protocol messages anywhere in a line,
// replies, the ready message, events, errors, and the plain-output tail.
#include "sandbox/parent/ChildOutput.h"

#include <gtest/gtest.h>

namespace vorn::sandbox
{
namespace
{
using Line = ChildOutput::Line;

// Messages are stored under a key: "ready" for the ready event, "reply:" plus the id for a reply.
// Other events queue up in `events` instead. A second message with the same key overwrites the
// first, so reply 7 is read back with n = 2.
TEST(ChildOutput, MessagesAreSortedByKind)
{
    ChildOutput output;
    EXPECT_EQ(output.take(R"(@@sbx {"event": "ready", "ok": true, "name": "A"})"), Line::message);
    EXPECT_EQ(output.take(R"(@@sbx {"reply": 7, "ok": true, "n": 1})"), Line::message);
    EXPECT_EQ(output.take(R"(@@sbx {"reply": 7, "ok": true, "n": 2})"), Line::message); // replaces the older one
    // A null id still makes a key, the bare "reply:" checked below.
    EXPECT_EQ(output.take(R"(@@sbx {"reply": null, "ok": true})"), Line::message);
    EXPECT_EQ(output.take(R"(@@sbx {"event": "editorClosed", "parameters": []})"), Line::editorClosed);
    EXPECT_EQ(output.take(R"(@@sbx {"event": "other"})"), Line::message);

    EXPECT_TRUE(output.holds("ready"));
    EXPECT_EQ(output.takeMessage("ready")["name"].toString(), "A");
    EXPECT_FALSE(output.holds("ready"));
    // Taking a message removes it, so a second take gives a void var rather than the old answer.
    EXPECT_TRUE(output.takeMessage("ready").isVoid());
    EXPECT_EQ(static_cast<int>(output.takeMessage("reply:7")["n"]), 2);
    EXPECT_TRUE(output.holds("reply:"));
    // The two are editorClosed and "other". editorClosed has its own return value but is queued as
    // well, while ready is not queued although it has an "event" member.
    ASSERT_EQ(output.events.size(), 2u);
    EXPECT_EQ(output.events[0]["event"].toString(), "editorClosed");
    EXPECT_TRUE(output.tail.empty());
    EXPECT_TRUE(output.lastError.isEmpty());
}

TEST(ChildOutput, TextBeforeTheMarkerStillCarriesAMessage)
{
    ChildOutput output;
    // A plug-in printed without a line end just before the message.
    EXPECT_EQ(output.take(R"(plug-in chatter@@sbx {"reply": 3, "ok": true})"), Line::message);
    EXPECT_TRUE(output.holds("reply:3"));
    EXPECT_TRUE(output.tail.empty());
}

// What follows the marker must parse as a JSON object. The array and the string are valid JSON and
// still ignored, and a rejected line does not fall back to the plain tail.
TEST(ChildOutput, BrokenMessagesAreIgnored)
{
    ChildOutput output;
    EXPECT_EQ(output.take("@@sbx {not json"), Line::ignored);
    EXPECT_EQ(output.take("@@sbx [1, 2]"), Line::ignored);
    EXPECT_EQ(output.take("@@sbx \"text\""), Line::ignored);
    EXPECT_EQ(output.take("@@sbx "), Line::ignored);
    EXPECT_TRUE(output.replies.empty());
    EXPECT_TRUE(output.events.empty());
    EXPECT_TRUE(output.tail.empty());
}

TEST(ChildOutput, ErrorsAreRememberedUnlessOk)
{
    ChildOutput output;
    output.take(R"(@@sbx {"reply": 1, "ok": true, "error": "not an error"})");
    EXPECT_TRUE(output.lastError.isEmpty());
    output.take(R"(@@sbx {"reply": 2, "ok": false, "error": "first"})");
    // The newest failure replaces the earlier one, whether it comes in a reply or an event.
    output.take(R"(@@sbx {"event": "ready", "ok": false, "error": "second"})");
    EXPECT_EQ(output.lastError, "second");
    // A missing "ok" counts as a failure, so only an explicit true keeps the error out.
    output.take(R"(@@sbx {"event": "x", "error": "no ok member"})");
    EXPECT_EQ(output.lastError, "no ok member");
}

TEST(ChildOutput, TailKeepsTheLast40PlainLinesOf500BytesAtMost)
{
    ChildOutput output;
    EXPECT_EQ(output.take("   \t\r"), Line::ignored);
    EXPECT_EQ(output.take(""), Line::ignored);
    EXPECT_EQ(output.take(std::string(700, 'x')), Line::plain);
    EXPECT_EQ(output.tail.back().text, std::string(500, 'x'));
    for (int i = 1; i <= 40; ++i)
        output.take("line " + std::to_string(i) + "\r");
    ASSERT_EQ(output.tail.size(), 40u);
    // The carriage return stays in the stored text, though a line of nothing but whitespace is
    // ignored.
    EXPECT_EQ(output.tail.front().text, "line 1\r");
    output.take("line 41");
    ASSERT_EQ(output.tail.size(), 40u);
    EXPECT_EQ(output.tail.front().text, "line 2\r");
    EXPECT_EQ(output.tail.back().text, "line 41");
}

TEST(ChildOutput, RepeatedLinesShowOnceWithTheirCountWhereTheyWereLastWritten)
{
    ChildOutput output;
    output.take("useful 1");
    // Interleaved repeats, as an editor's X errors come between its other lines.
    for (int i = 0; i < 100; ++i)
    {
        output.take("X Error: BadWindow");
        output.take("X Error: BadDrawable");
    }
    output.take("useful 2");
    // This repeat moves the BadWindow entry from before BadDrawable to the end and raises its
    // count from 100 to 101. The tail stays at four entries because it holds one per distinct
    // text.
    output.take("X Error: BadWindow");
    ASSERT_EQ(output.tail.size(), 4u);
    const juce::StringArray expected { "useful 1", "X Error: BadDrawable (100 times)", "useful 2",
                                       "X Error: BadWindow (101 times)" };
    const auto lines = output.tailLines();
    ASSERT_EQ(lines.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i].toString(), expected[i]);

    // Forty other lines still push the oldest ones out.
    for (int i = 0; i < 40; ++i)
        output.take("line " + std::to_string(i));
    EXPECT_EQ(output.tailLines().getFirst().toString(), "line 0");
}

// `keepPlain` does not look for the marker, so text shaped like a message can neither queue an
// event nor answer a request. Blank lines are still dropped, which leaves two entries from three
// calls.
TEST(ChildOutput, PrintedLinesAreNeverMessagesWhateverTheySay)
{
    ChildOutput output;
    EXPECT_EQ(output.keepPlain(R"(@@sbx {"event": "editorClosed", "parameters": []})"), Line::plain);
    EXPECT_EQ(output.keepPlain(R"(@@sbx {"reply": 1, "ok": true})"), Line::plain);
    EXPECT_EQ(output.keepPlain(" \t"), Line::ignored);
    EXPECT_TRUE(output.events.empty());
    EXPECT_FALSE(output.holds("reply:1"));
    EXPECT_EQ(output.tail.size(), 2u);
}

} // namespace
} // namespace vorn::sandbox
