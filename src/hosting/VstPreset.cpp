/*
 * Converts between .vstpreset bytes, a VstPreset and the live state of a VST3 instance. Loading a
 * file goes through parseVstPreset and then applyPreset; saving goes through takePreset and then
 * vstPresetBytes. The parser checks each offset and length before it reads through it, and throws
 * on the first that does not fit. On the plug-in side the states travel inside the framework's own
 * XML state, so takePreset and applyPreset must agree on its tag names and text encoding.
 */
#include "hosting/VstPreset.h"

#include "app/Fields.h"

#include <cstring>
#include <stdexcept>

namespace vorn
{
namespace
{
// 4 + 4 + 32 + 8 bytes. Component data starts right after it in the files written here.
constexpr size_t headerSize = 48;     // "VST3", version, class id, list offset
constexpr size_t classIdOffset = 8;
constexpr size_t classIdSize = 32;
constexpr size_t listEntrySize = 20;  // id, offset, size
constexpr std::int32_t formatVersion = 1;

const char* const notVst3 = "Only VST3 plug-ins take and give .vstpreset files";

[[noreturn]] void damaged(const char* what)
{
    throw std::runtime_error(std::string("Preset file is damaged: ") + what);
}

// Little-endian: starting at the last byte, each step shifts the value up and adds the byte below,
// so 01 02 00 00 gives 0x0201 = 513. Four-byte values are sign-extended, so FF FF FF FF becomes -1
// and a negative count can be recognised.
std::int64_t readInt(const unsigned char* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    if (bytes == 4)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return static_cast<std::int64_t>(value);
}

// The inverse of readInt, lowest byte first: 48 in 8 bytes is 48 followed by seven zeros. The
// unsigned cast keeps the shift well defined for negative values.
void appendInt(juce::MemoryOutputStream& out, std::int64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.writeByte(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff));
}

// Throws for processors that are no plug-in instance as well as for plug-ins of another format, so
// callers can use the result unchecked.
juce::AudioPluginInstance& vst3Instance(juce::AudioProcessor& processor)
{
    auto* plugin = dynamic_cast<juce::AudioPluginInstance*>(&processor);
    require(plugin != nullptr && plugin->getPluginDescription().pluginFormatName == "VST3", notVst3);
    return *plugin;
}

// The class id of the instance's component, as the VST3 SDK's own preset
// writer (which the framework offers) puts it in a file's header.
juce::String classIdOf(juce::AudioPluginInstance& instance)
{
    // If the instance offers no VST3 client, the block stays empty and the size check below
    // refuses it.
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { preset = client.getPreset(); }
        juce::MemoryBlock preset;
    } visitor;
    instance.getExtensions(visitor);
    require(visitor.preset.getSize() >= headerSize, "The plug-in gives no class id for a preset");
    return juce::String(static_cast<const char*>(visitor.preset.getData()) + classIdOffset, classIdSize);
}

// A missing child and undecodable text both give nullopt; the caller decides whether that is an
// error. An empty state that decodes is still a value.
std::optional<juce::MemoryBlock> stateChild(const juce::XmlElement& state, const char* name)
{
    const auto* child = state.getChildByName(name);
    if (child == nullptr)
        return std::nullopt;
    juce::MemoryBlock bytes;
    if (!bytes.fromBase64Encoding(child->getAllSubText()))
        return std::nullopt;
    return bytes;
}
} // namespace

VstPreset parseVstPreset(const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The size test comes first so that memcmp never reads past a shorter buffer.
    if (size < 4 || std::memcmp(bytes, "VST3", 4) != 0)
        throw std::runtime_error("Preset file is not a .vstpreset (no VST3 header)");
    if (size < headerSize)
        damaged("shorter than its header");
    // Only versions below 1 are refused; higher ones are read with the same layout.
    if (readInt(bytes + 4, 4) < formatVersion)
        damaged("unknown format version");
    VstPreset preset;
    preset.classId = juce::String(reinterpret_cast<const char*>(bytes) + classIdOffset, classIdSize);
    // The string ends early at a zero byte, which the character test alone would accept, so the
    // length is tested too.
    if (!preset.classId.containsOnly("0123456789abcdefABCDEF") || preset.classId.length() != int(classIdSize))
        damaged("the class id is no 32 hexadecimal digits");

    const auto listOffset = readInt(bytes + 40, 8);
    // The first test rules out negative offsets, so the unsigned cast is exact. The 8 bytes are
    // the list's id and its count, both read next.
    if (listOffset < std::int64_t(headerSize) || std::uint64_t(listOffset) + 8 > size)
        damaged("the chunk list lies outside the file");
    const auto* list = bytes + listOffset;
    if (std::memcmp(list, "List", 4) != 0)
        damaged("no chunk list where the header says");
    const auto count = readInt(list + 4, 4);
    // Worked in 64 bits, where a 32-bit count times 20 cannot overflow. A list at 148 with two
    // entries needs 148 + 8 + 40 = 196 bytes.
    if (count < 0 || std::uint64_t(listOffset) + 8 + std::uint64_t(count) * listEntrySize > size)
        damaged("the chunk list runs past the end of the file");

    bool haveComponent = false;
    for (std::int64_t i = 0; i < count; ++i)
    {
        const auto* entry = list + 8 + i * listEntrySize;
        const auto offset = readInt(entry + 4, 8);
        const auto length = readInt(entry + 12, 8);
        // Chunks must lie between the header and the list. Comparing the length with the room left
        // avoids adding two numbers from the file, whose sum could overflow; the offset test
        // before it keeps that room from being negative.
        if (offset < std::int64_t(headerSize) || length < 0 || offset > listOffset || length > listOffset - offset)
            damaged("a chunk lies outside the file");
        juce::MemoryBlock chunk(bytes + offset, static_cast<size_t>(length));
        // Entries with other ids are skipped, though their range has been checked. If an id occurs
        // twice, the later chunk wins.
        if (std::memcmp(entry, "Comp", 4) == 0)
        {
            preset.component = std::move(chunk);
            haveComponent = true;
        }
        else if (std::memcmp(entry, "Cont", 4) == 0)
        {
            preset.controller = std::move(chunk);
        }
    }
    // A flag, not a size test, because a component chunk of zero length is accepted.
    if (!haveComponent)
        damaged("it holds no component state");
    return preset;
}

// Lays out header, component, optional controller and list without gaps. With a 100-byte component
// and a 30-byte controller, the controller starts at 148, the list at 178, and the file is 178 + 8
// + 40 = 226 bytes long.
juce::MemoryBlock vstPresetBytes(const VstPreset& preset)
{
    juce::MemoryOutputStream out;
    out.write("VST3", 4);
    appendInt(out, formatVersion, 4);
    // Copies exactly 32 bytes of the text, so the class id must have its full length here.
    out.write(preset.classId.toRawUTF8(), classIdSize);
    const auto listOffset = std::int64_t(headerSize + preset.component.getSize()
                                         + (preset.controller ? preset.controller->getSize() : 0));
    appendInt(out, listOffset, 8);
    out.write(preset.component.getData(), preset.component.getSize());
    if (preset.controller)
        out.write(preset.controller->getData(), preset.controller->getSize());
    out.write("List", 4);
    appendInt(out, preset.controller ? 2 : 1, 4);
    out.write("Comp", 4);
    appendInt(out, std::int64_t(headerSize), 8);
    appendInt(out, std::int64_t(preset.component.getSize()), 8);
    if (preset.controller)
    {
        out.write("Cont", 4);
        appendInt(out, std::int64_t(headerSize + preset.component.getSize()), 8);
        appendInt(out, std::int64_t(preset.controller->getSize()), 8);
    }
    return out.getMemoryBlock();
}

VstPreset takePreset(juce::AudioProcessor& processor)
{
    auto& instance = vst3Instance(processor);
    // The framework's state holds the component's and the controller's
    // states as they are, each in a child element.
    juce::MemoryBlock blob;
    instance.getStateInformation(blob);
    const auto state = juce::AudioProcessor::getXmlFromBinary(blob.getData(), static_cast<int>(blob.getSize()));
    require(state != nullptr && state->hasTagName("VST3PluginState"), "The plug-in gave no state for a preset");
    VstPreset preset;
    auto component = stateChild(*state, "IComponent");
    require(component.has_value(), "The plug-in gave no component state for a preset");
    preset.component = std::move(*component);
    // Optional, unlike the component: without a readable controller state the preset simply has
    // none.
    preset.controller = stateChild(*state, "IEditController");
    preset.classId = classIdOf(instance);
    return preset;
}

void applyPreset(juce::AudioProcessor& processor, const VstPreset& preset)
{
    auto& instance = vst3Instance(processor);
    const auto own = classIdOf(instance);
    // Case is ignored because the parser accepts hexadecimal digits in either case. The check
    // comes before any state is handed over, so a refused preset leaves the plug-in as it was.
    if (!own.equalsIgnoreCase(preset.classId))
        throw std::runtime_error(("Preset file is for the class " + preset.classId + ", not for " + instance.getName()
                                  + " (class " + own + ")")
                                     .toStdString());
    // Handed over as the framework's own state, so that it also refreshes
    // the parameter values it keeps.
    juce::XmlElement state("VST3PluginState");
    // Must be the framework's own Base64 form, the one stateChild decodes, and not the standard
    // one.
    state.createNewChildElement("IComponent")->addTextElement(preset.component.toBase64Encoding());
    if (preset.controller)
        state.createNewChildElement("IEditController")->addTextElement(preset.controller->toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary(state, blob);
    instance.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
}
} // namespace vorn
