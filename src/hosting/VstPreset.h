#pragma once
// .vstpreset files: the VST3 preset format other hosts read and write. A
// header ("VST3", version, the processor's class id, the offset of the
// chunk list), the chunks ("Comp": the component's state, "Cont": the edit
// controller's), and the chunk list at the end ("List", a count, then id,
// offset and size of each chunk). Main thread (plug-in state calls).
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <optional>

namespace vorn
{
struct VstPreset
{
    juce::String classId; // 32 hexadecimal digits
    juce::MemoryBlock component;
    std::optional<juce::MemoryBlock> controller;
};

// Reads a preset file's bytes; throws a message saying what is damaged.
VstPreset parseVstPreset(const void* data, size_t size);

// The file's bytes for `preset`.
juce::MemoryBlock vstPresetBytes(const VstPreset& preset);

// The processor's current state as a preset. Only VST3 plug-ins have one.
VstPreset takePreset(juce::AudioProcessor& processor);

// Gives the preset's states to the processor; a preset of another class is
// refused naming both classes. Only VST3 plug-ins take one.
void applyPreset(juce::AudioProcessor& processor, const VstPreset& preset);
} // namespace vorn
