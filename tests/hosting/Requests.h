#pragma once
// Request files for the end-to-end tests: a base request patched per case.
#include "HostProcess.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorn::test
{
// A copy of `base` with the members of the JSON object `patch` set and the
// members named in `removed` taken out.
inline juce::var patched(const juce::var& base, const juce::String& patch, const std::vector<std::string>& removed = {})
{
    // var::clone copies the object deeply on every framework version (the
    // return type of DynamicObject::clone differs between them).
    juce::var result = base.clone();
    auto* copy = result.getDynamicObject();
    const auto members = juce::JSON::parse(patch);
    if (auto* object = members.getDynamicObject())
        for (const auto& member : object->getProperties())
            copy->setProperty(member.name, member.value);
    for (const auto& name : removed)
        copy->removeProperty(juce::Identifier(name));
    return result;
}

inline HostRun runRequest(const std::filesystem::path& folder, const juce::var& request, const HostOptions& options = {})
{
    return runHost(folder, juce::JSON::toString(request, true).toStdString(), options);
}

inline juce::String quoted(const std::filesystem::path& path)
{
    return juce::JSON::toString(juce::String(path.string()));
}
} // namespace vorn::test
