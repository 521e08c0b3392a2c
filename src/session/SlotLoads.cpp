/*
 * Keeps sandboxed plug-in loads going without blocking the session loop. Starting a load launches
 * the child and queues its command with a deadline; each later pass polls the queue, turns a ready
 * client into a slot of the session and answers the command. Failures and timeouts arrive as
 * exceptions and become failure answers. A load leaves the queue before its answer is emitted.
 */
#include "session/SlotLoads.h"

#include "app/Fields.h"
#include "app/OutputLines.h"
#include "hosting/PluginReference.h"
#include "sandbox/parent/Client.h"
#include "session/Answers.h"
#include "session/SandboxedSlot.h"
#include "session/Session.h"

#include <stdexcept>

namespace vorn
{
namespace
{
constexpr int defaultLoadSeconds = 60;
constexpr std::int64_t maxLoadSeconds = 86400;
} // namespace

struct SlotLoads::Load
{
    juce::String name;
    juce::var command;
    int limitSeconds = defaultLoadSeconds;
    std::chrono::steady_clock::time_point giveUpAt;
    std::unique_ptr<sandbox::Client> client;
};

SlotLoads::SlotLoads() = default;

// Defined here because the header only declares Load, and destroying the list needs the complete
// type.
SlotLoads::~SlotLoads() = default;

void SlotLoads::start(const juce::String& name, const juce::var& command, double sampleRate, int blockSize)
{
    auto load = std::make_unique<Load>();
    load->name = name;
    load->command = command;
    if (has(command, "timeoutSeconds"))
        load->limitSeconds = static_cast<int>(integer(command, "timeoutSeconds", 1, maxLoadSeconds));
    const bool key = has(command, "key") && static_cast<bool>(command["key"]);
    load->client = std::make_unique<sandbox::Client>(readPluginReference(command), sampleRate, blockSize,
                                                     sandbox::Client::StartOnly { key });
    // Counted from after the client's constructor returns: with "timeoutSeconds" 5, the load may
    // take five seconds from here. The load is queued last, so an exception above leaves no entry
    // behind.
    load->giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(load->limitSeconds);
    loads.push_back(std::move(load));
}

bool SlotLoads::loading(const juce::String& name) const
{
    for (const auto& load : loads)
        if (load->name == name)
            return true;
    return false;
}

void SlotLoads::finish(Session& session)
{
    // In the order the commands came, each looked at without waiting.
    for (auto it = loads.begin(); it != loads.end();)
    {
        auto& load = **it;
        juce::var answer;
        try
        {
            const auto now = std::chrono::steady_clock::now();
            // False means still loading, so the entry stays for the next pass. An error thrown
            // here or by putSlot ends this load alone, and the loop goes on with the next.
            if (!load.client->loadFinished(now, load.giveUpAt, load.limitSeconds))
            {
                ++it;
                continue;
            }
            session.putSlot(load.name, std::make_shared<SandboxedSlot>(std::move(load.client)));
            answer = successReply(load.command, object({}));
        }
        catch (const std::exception& error)
        {
            answer = failureAnswer(load.command, juce::String::fromUTF8(error.what()));
        }
        // The answer comes after a failed child is gone, as a blocking load's did.
        it = loads.erase(it);
        emit(answer);
    }
}

void SlotLoads::abandon()
{
    auto ending = std::move(loads);
    loads.clear();
    for (auto& load : ending)
    {
        // Copied because the reset destroys the load, ending its client before the answer is
        // written.
        const auto command = load->command;
        load.reset();
        emit(failureAnswer(command, "The session ended while the plugin was loading"));
    }
}

void requireLoaded(const SlotLoads& loads, const juce::String& name)
{
    require(!loads.loading(name), "Slot is still loading");
}
} // namespace vorn
