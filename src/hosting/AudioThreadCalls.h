#pragma once
// The framework calls the audio thread makes, vetted for it. The framework
// does not mark its functions non-blocking, so each call the audio paths
// need goes through one of these wrappers, which is marked and says why the
// call is safe, and the compile-time check stops only inside it. This is the
// real-time toolkit's one framework-facing header (realtime/ itself stays
// framework-free, so that the built-in effects can use it); the run-time
// sanitizer still checks every call made here.
//
// Two of them are safe only within storage reserved off the audio thread:
// setSizeWithinCapacity and addMidiEvent; past it they allocate, which the
// run-time sanitizer reports.
#include "realtime/Nonblocking.h"
#include "realtime/PluginCalls.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vorn::rt
{
using Buffer = juce::AudioBuffer<float>;

// Clearing, copying and mixing channels: loops over the samples
// (the framework's vector operations) and the buffer's clear flag.
inline void clear(Buffer& buffer) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    buffer.clear();
    VORN_UNCHECKED_END
}

inline void clear(Buffer& buffer, int start, int frames) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    buffer.clear(start, frames);
    VORN_UNCHECKED_END
}

inline void copyFrom(Buffer& destination, int destinationChannel, const Buffer& source, int sourceChannel,
                     int frames) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    destination.copyFrom(destinationChannel, 0, source, sourceChannel, 0, frames);
    VORN_UNCHECKED_END
}

inline void addFrom(Buffer& destination, int destinationChannel, const Buffer& source, int sourceChannel, int frames,
                    float gain = 1.0f) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    destination.addFrom(destinationChannel, 0, source, sourceChannel, 0, frames, gain);
    VORN_UNCHECKED_END
}

inline void addWithMultiply(float* destination, const float* source, float multiplier, int count) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    juce::FloatVectorOperations::addWithMultiply(destination, source, multiplier, count);
    VORN_UNCHECKED_END
}

// Sets the size, keeping the memory: with room for `frames` (the buffer was
// once at least this large) only the channel pointers move.
inline void setSizeWithinCapacity(Buffer& buffer, int channels, int frames) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    buffer.setSize(channels, frames, false, false, true);
    VORN_UNCHECKED_END
}

// Empties a MIDI buffer and keeps its storage.
inline void clear(juce::MidiBuffer& midi) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    midi.clear();
    VORN_UNCHECKED_END
}

// Inserts an event in time order within the storage reserved with ensureSize.
inline void addMidiEvent(juce::MidiBuffer& midi, const juce::uint8* bytes, int size, int offset) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    midi.addEvent(bytes, size, offset);
    VORN_UNCHECKED_END
}

// The event at `at`, which then moves to the next one; reads the buffer's
// bytes in place.
inline juce::MidiMessageMetadata nextMidiEvent(juce::MidiBufferIterator& at) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    const auto event = *at;
    ++at;
    return event;
    VORN_UNCHECKED_END
}

// The processor's parameter list, kept by the processor since it was built.
inline const juce::Array<juce::AudioProcessorParameter*>& parametersOf(const juce::AudioProcessor& processor)
    VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    return processor.getParameters();
    VORN_UNCHECKED_END
}

// Runs the processor's block over `count` channels that stay where they are.
// The buffer that refers to them keeps up to 32 channel pointers inside
// itself, so building it allocates nothing; the block is plug-in code.
inline void processChannels(juce::AudioProcessor& processor, float* const* channels, int count, int frames,
                            juce::MidiBuffer& midi) VORN_NONBLOCKING
{
    VORN_UNCHECKED_BEGIN
    juce::AudioBuffer<float> view(channels, count, frames);
    callPlugin([&] { processor.processBlock(view, midi); });
    VORN_UNCHECKED_END
}
} // namespace vorn::rt
