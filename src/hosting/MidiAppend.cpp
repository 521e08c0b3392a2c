/*
 * Writes one record straight onto the end of the buffer's byte array, laid out as JUCE's own
 * iterator reads it.
 */
#include "hosting/MidiAppend.h"

#include <cstring>

namespace vorn
{
void appendMidi(juce::MidiBuffer& buffer, const juce::uint8* bytes, int length, int offset) VORN_NONBLOCKING
{
    // The header is 4 bytes of time and 2 of length, so a three-byte message takes 9 bytes in all.
    constexpr int header = static_cast<int>(sizeof(juce::int32) + sizeof(juce::uint16));
    auto& data = buffer.data;
    const int at = data.size();
    // Within the reserved storage the array only moves its end.
    VORN_UNCHECKED_BEGIN
    data.insertMultiple(at, 0, header + length);
    VORN_UNCHECKED_END
    auto* record = data.begin() + at;
    // Records are packed without padding, so one may start at an odd address.
    juce::writeUnaligned<juce::int32>(record, offset);
    juce::writeUnaligned<juce::uint16>(record + sizeof(juce::int32), static_cast<juce::uint16>(length));
    std::memcpy(record + header, bytes, static_cast<std::size_t>(length));
}
} // namespace vorn
