/*
 * Reads and writes whole files for tests, as raw floats in the machine's own byte order or as
 * unchanged text bytes. Files are opened in binary mode, and a failed open throws with the path in
 * the message. Reading floats goes through the text reader, so both report a missing file alike.
 */
#include "SampleFiles.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorn::test
{
void writeFloats(const std::filesystem::path& file, const std::vector<float>& samples)
{
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(samples.data()),
                 static_cast<std::streamsize>(samples.size() * sizeof(float)));
    if (!stream)
        throw std::runtime_error("cannot write " + file.string());
}

std::vector<float> readFloats(const std::filesystem::path& file)
{
    const auto bytes = readText(file);
    // Trailing bytes that do not fill a float are dropped: 10 bytes give two samples.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy(bytes.data(), bytes.data() + samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    return samples;
}

void writeText(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << text;
    if (!stream)
        throw std::runtime_error("cannot write " + file.string());
}

std::string readText(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

std::string jsonString(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
    {
        // A backslash goes before each quote or backslash, so a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}
} // namespace vorn::test
