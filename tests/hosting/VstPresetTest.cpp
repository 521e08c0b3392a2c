// .vstpreset files read and written byte by byte; loading them into real
// plug-ins is the preset process test's.
#include "FailureOf.h"
#include "hosting/VstPreset.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn
{
namespace
{
using test::failureOf;

// Builds preset files in memory and checks that parseVstPreset() reads them, that vstPresetBytes()
// gives the same bytes back and that damaged ones are refused with a particular message.
// presetFile() supplies the good file, and the refusal test mostly changes single bytes of it or
// cuts it short.
const std::string classId = "0123456789ABCDEF0123456789abcdef";

// Little-endian: le(300, 4) gives the bytes 2C 01 00 00. bytes must not exceed 8, as a 64-bit
// value cannot be shifted further.
std::string le(std::uint64_t value, int bytes)
{
    std::string out;
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xff);
    return out;
}

// Laid out from the format's description: header, chunks, then the list.
std::string presetFile(const std::string& component, const std::string& controller)
{
    // The header takes 4 + 4 + 32 + 8 = 48 bytes and the chunks follow at once. With two chunks of
    // 4 bytes the list starts at 56.
    const auto listOffset = 48 + component.size() + controller.size();
    return "VST3" + le(1, 4) + classId + le(listOffset, 8) + component + controller + "List" + le(2, 4) + "Comp"
           + le(48, 8) + le(component.size(), 8) + "Cont" + le(48 + component.size(), 8) + le(controller.size(), 8);
}

std::string asString(const juce::MemoryBlock& block)
{
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

TEST(VstPreset, ReadsWhatTheFormatDescribesAndWritesItBack)
{
    // The length 10 is given so that the text does not end at its null byte.
    const auto file = presetFile(std::string("comp\0state", 10), "controller");
    const auto preset = parseVstPreset(file.data(), file.size());
    EXPECT_EQ(preset.classId, juce::String(classId));
    EXPECT_EQ(asString(preset.component), std::string("comp\0state", 10));
    ASSERT_TRUE(preset.controller.has_value());
    EXPECT_EQ(asString(*preset.controller), "controller");
    EXPECT_EQ(asString(vstPresetBytes(preset)), file);

    // Chunks in another order and one this host does not know are read too.
    const std::string reordered = "VST3" + le(1, 4) + classId + le(48 + 9, 8) + "info" + "comp!" + "List" + le(2, 4)
                                  + "Info" + le(48, 8) + le(4, 8) + "Comp" + le(52, 8) + le(5, 8);
    const auto other = parseVstPreset(reordered.data(), reordered.size());
    EXPECT_EQ(asString(other.component), "comp!");
    EXPECT_FALSE(other.controller.has_value());
}

TEST(VstPreset, RefusesDamagedFiles)
{
    const auto good = presetFile("comp", "cont");
    // Header 0-47, "comp" 48, "cont" 52, "List" 56, count 60, then per entry
    // id, offset, size: the first at 64, 68, 76.
    auto withByte = [&](size_t at, char byte) {
        auto copy = good;
        copy[at] = byte;
        return copy;
    };
    // The good file is 104 bytes long. A list offset of 100 leaves no room for the 8 bytes of
    // "List" and count, 47 lies in the file header and 49 inside the first chunk. Chunks must end
    // by the start of the list at 56: offset 60 with size 4 reaches 64, and size 9 from 48 reaches
    // 57. Turning Comp into Xomp makes it an unknown chunk, so the component is missing.
    const struct { std::string bytes; std::string failure; } cases[] = {
        {"", "Preset file is not a .vstpreset (no VST3 header)"},
        {"RIFF" + good.substr(4), "Preset file is not a .vstpreset (no VST3 header)"},
        {good.substr(0, 40), "Preset file is damaged: shorter than its header"},
        {withByte(4, 0), "Preset file is damaged: unknown format version"},
        {withByte(20, 'x'), "Preset file is damaged: the class id is no 32 hexadecimal digits"},
        {withByte(40, 100), "Preset file is damaged: the chunk list lies outside the file"},
        {withByte(40, 47), "Preset file is damaged: the chunk list lies outside the file"},
        {withByte(40, 49), "Preset file is damaged: no chunk list where the header says"},
        {good.substr(0, good.size() - 1), "Preset file is damaged: the chunk list runs past the end of the file"},
        {withByte(68, 60), "Preset file is damaged: a chunk lies outside the file"},
        {withByte(76, 9), "Preset file is damaged: a chunk lies outside the file"},
        {withByte(64, 'X'), "Preset file is damaged: it holds no component state"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf([&] { parseVstPreset(c.bytes.data(), c.bytes.size()); }), c.failure) << c.failure;
}
} // namespace
} // namespace vorn
