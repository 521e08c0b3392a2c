/*
 * Turns the request's "format" words into a SampleFormat and reads or writes audio files through
 * libsndfile to match it. requestFormat picks one role's value and hands it to readSampleFormat,
 * whose result a reader checks against the opened file and a writer translates into libsndfile's
 * format bits. Both classes own their library handle and move through the file front to back. The
 * writer borrows the OutputFile's descriptor, so it has to be closed before that output is
 * committed, which closes the descriptor.
 */
#include "app/SampleFile.h"

#include "app/Fields.h"
#include "app/OutputFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorn
{
namespace
{
// Being noreturn lets functions such as containerNamed end in a call to this without a return
// value after it.
[[noreturn]] void fail(const juce::String& message)
{
    throw std::runtime_error(message.toStdString());
}

// The match is exact and case-sensitive: "wav" is accepted, "WAV" is refused.
SampleContainer containerNamed(const juce::String& word, const juce::String& name)
{
    if (word == "raw") return SampleContainer::raw;
    if (word == "wav") return SampleContainer::wav;
    if (word == "aiff") return SampleContainer::aiff;
    if (word == "flac") return SampleContainer::flac;
    fail("Unknown file format in " + name + ": " + word + " (expected raw, wav, aiff or flac)");
}

SampleEncoding encodingNamed(const juce::String& word, const juce::String& name)
{
    if (word == "float32") return SampleEncoding::float32;
    if (word == "int24") return SampleEncoding::int24;
    if (word == "int16") return SampleEncoding::int16;
    fail("Unknown sample encoding in " + name + ": " + word + " (expected float32, int24 or int16)");
}

const char* containerWord(SampleContainer container)
{
    switch (container)
    {
    case SampleContainer::wav: return "WAV";
    case SampleContainer::aiff: return "AIFF";
    case SampleContainer::flac: return "FLAC";
    case SampleContainer::raw: break;
    }
    return "raw";
}

const char* encodingWord(SampleEncoding encoding)
{
    switch (encoding)
    {
    case SampleEncoding::int24: return "int24";
    case SampleEncoding::int16: return "int16";
    case SampleEncoding::float32: break;
    }
    return "float32";
}

// Raw has no value of its own here and comes out as WAV, so callers must test isRaw() before they
// build a reader or writer.
int majorFormat(SampleContainer container)
{
    switch (container)
    {
    case SampleContainer::aiff: return SF_FORMAT_AIFF;
    case SampleContainer::flac: return SF_FORMAT_FLAC;
    case SampleContainer::wav:
    case SampleContainer::raw: break;
    }
    return SF_FORMAT_WAV;
}

int subtypeOf(SampleEncoding encoding)
{
    switch (encoding)
    {
    case SampleEncoding::int24: return SF_FORMAT_PCM_24;
    case SampleEncoding::int16: return SF_FORMAT_PCM_16;
    case SampleEncoding::float32: break;
    }
    return SF_FORMAT_FLOAT;
}

// The container a read file is: WAV also in its extensible and 64-bit forms.
bool holds(SampleContainer container, int format)
{
    // The format word also carries the sample subtype and byte order; the mask leaves only the
    // container.
    const int major = format & SF_FORMAT_TYPEMASK;
    if (container == SampleContainer::wav)
        return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
    return major == majorFormat(container);
}
} // namespace

SampleFormat readSampleFormat(const juce::var& value, const juce::String& name)
{
    SampleFormat format;
    // A bare word leaves encodingGiven false, so "wav" accepts a file of any encoding when reading
    // and means float32 when writing.
    if (value.isString())
    {
        format.container = containerNamed(value.toString(), name);
    }
    else
    {
        require(value.getDynamicObject() != nullptr,
                ("Expected a format name or object: " + name).toStdString().c_str());
        format.container = containerNamed(text(value, "file"), name);
        if (has(value, "sample"))
        {
            format.encoding = encodingNamed(text(value, "sample"), name);
            format.encodingGiven = true;
        }
    }
    if (format.container == SampleContainer::flac)
    {
        // encodingGiven stays false here: "flac" alone writes int24, yet a 16-bit FLAC file is
        // still accepted for reading.
        if (!format.encodingGiven)
            format.encoding = SampleEncoding::int24;
        require(format.encoding != SampleEncoding::float32, "FLAC files hold int24 or int16 samples, not float32");
    }
    // Even {"file": "raw", "sample": "float32"} is refused, because the test looks at whether
    // "sample" was given and not at its value.
    require(format.isRaw() ? !format.encodingGiven : true,
            ("Raw files hold float32 samples only; leave out \"sample\": " + name).toStdString().c_str());
    return format;
}

SampleFormat requestFormat(const juce::var& request, const char* role, std::initializer_list<const char*> roles)
{
    if (!has(request, "format"))
        return {};
    const auto formats = field(request, "format");
    auto* members = formats.getDynamicObject();
    require(members != nullptr, "Expected a JSON object: format");
    // All member names are checked before the role is looked up, so a misspelt "ouput" is refused
    // even while the caller asks for "input". The values of other roles are not parsed here.
    for (const auto& member : members->getProperties())
    {
        bool known = false;
        for (const char* name : roles)
            known = known || member.name.toString() == name;
        if (!known)
            fail("Unknown member of format: " + member.name.toString());
    }
    if (!has(formats, role))
        return {};
    return readSampleFormat(field(formats, role), juce::String("format.") + role);
}

SoundFileReader::SoundFileReader(const std::filesystem::path& path, const SampleFormat& format,
                                 const juce::String& fileName)
    : name(fileName)
{
    // libsndfile expects the format field to be zero when it opens a file for reading, hence the
    // braces.
    SF_INFO info{};
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        fail("Cannot read " + name + " as a " + containerWord(format.container) + " file: " + sf_strerror(nullptr));
    // A constructor that throws never gets its destructor run, so each refusal from here on closes
    // the handle itself before calling fail.
    if (!holds(format.container, info.format))
    {
        sf_close(file);
        fail(name + " is not a " + containerWord(format.container) + " file");
    }
    if (format.encodingGiven && (info.format & SF_FORMAT_SUBMASK) != subtypeOf(format.encoding))
    {
        sf_close(file);
        fail(name + " does not hold " + encodingWord(format.encoding) + " samples");
    }
    channelCount = info.channels;
    frameCount = static_cast<std::int64_t>(info.frames);
    rate = info.samplerate;
    // Integer samples read as value / 2^(bits - 1), so full scale is -1..1.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
}

SoundFileReader::~SoundFileReader()
{
    if (file != nullptr)
        sf_close(file);
}

void SoundFileReader::requireRate(double expected) const
{
    // The comparison is exact: a file at 44100 Hz does not satisfy an expected 44100.5.
    if (static_cast<double>(rate) != expected)
        fail(name + " has a sample rate of " + juce::String(rate) + " Hz, not " + juce::String(expected) + " Hz");
}

void SoundFileReader::requireChannels(int expected) const
{
    if (channelCount != expected)
        fail(name + " has " + juce::String(channelCount) + " channel(s), not " + juce::String(expected));
}

// The count is in frames, so the buffer needs count * channels() floats. A short read counts as
// failure, and a count of zero or less reads nothing.
void SoundFileReader::read(float* interleaved, std::int64_t count, const char* failure)
{
    if (count > 0 && sf_readf_float(file, interleaved, static_cast<sf_count_t>(count)) != count)
        throw std::runtime_error(failure);
}

SoundFileWriter::SoundFileWriter(OutputFile& output, const SampleFormat& format, int channels, double rate)
{
    // SF_INFO holds the rate as an int; without this check 44100.5 would be silently cut to 44100.
    require(rate == std::floor(rate), "WAV, AIFF and FLAC files need a whole sample rate");
    require(format.container != SampleContainer::flac || channels <= 8, "FLAC files hold at most 8 channels");
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = channels;
    info.format = majorFormat(format.container) | subtypeOf(format.encoding);
    channelCount = channels;
    require(sf_format_check(&info) == SF_TRUE, "The library cannot write this sample file format");
    // The library writes through the output's own descriptor, which stays open.
    file = sf_open_fd(output.nativeDescriptor(), SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr)
        fail(juce::String("Cannot write the sample file: ") + sf_strerror(nullptr));
    // integerBits selects the path in write(): zero hands floats straight to the library, anything
    // else converts them first.
    switch (format.encoding)
    {
    case SampleEncoding::int24: integerBits = 24; break;
    case SampleEncoding::int16: integerBits = 16; break;
    case SampleEncoding::float32: break;
    }
}

// Reached with an open handle only when close() did not run. Closing may still write the header
// through the borrowed descriptor, so the OutputFile must outlive this object.
SoundFileWriter::~SoundFileWriter()
{
    if (file != nullptr)
        sf_close(file);
}

bool SoundFileWriter::write(const float* interleaved, std::int64_t count)
{
    // A failure sticks: later calls write nothing and return false, and close() then throws.
    if (failed || count <= 0)
        return !failed;
    if (integerBits == 0)
    {
        failed = sf_writef_float(file, interleaved, static_cast<sf_count_t>(count)) != count;
        return !failed;
    }
    // Integers are rounded here, scaled by 2^(bits - 1) as the library scales
    // them when it reads (its own float writer scales WAV and AIFF by
    // 2^(bits - 1) - 1, a step off near full scale), and clipped instead of
    // wrapping around. The library takes them left-aligned in 32 bits.
    const double scale = std::ldexp(1.0, integerBits - 1);
    // For int16 the range is -32768 to 32767: a sample of 1.0 scales to 32768 and is clipped to
    // 32767, while -1.0 fits exactly.
    const double largest = scale - 1.0;
    const int shift = 32 - integerBits;
    const auto channels = static_cast<std::int64_t>(channelCount);
    constexpr std::int64_t piece = 4096; // frames converted at a time
    // Sized for the largest piece of this call, which bounds the buffer: 10000 frames go out as
    // 4096, 4096 and 1808.
    integers.resize(static_cast<std::size_t>(std::min(count, piece) * channels));
    for (std::int64_t done = 0; done < count && !failed; done += piece)
    {
        const auto frames = std::min(piece, count - done);
        const float* from = interleaved + done * channels;
        for (std::int64_t i = 0; i < frames * channels; ++i)
        {
            const double value = std::clamp(std::nearbyint(from[i] * scale), -scale, largest);
            // The shift is done unsigned because left-shifting a negative signed value is
            // undefined before C++20. For int16, 0.5 becomes 16384 and then 16384 << 16 =
            // 1073741824.
            integers[static_cast<std::size_t>(i)] = static_cast<int>(static_cast<std::uint32_t>(static_cast<std::int32_t>(value)) << shift);
        }
        failed = sf_writef_int(file, integers.data(), static_cast<sf_count_t>(frames)) != frames;
    }
    return !failed;
}

void SoundFileWriter::close(const char* failure)
{
    const int closed = sf_close(file);
    // Cleared before the throw below, so the destructor does not close the handle a second time.
    file = nullptr;
    if (failed || closed != 0)
        throw std::runtime_error(failure);
}
} // namespace vorn
