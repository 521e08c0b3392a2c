#pragma once
// Sample files as editors keep them: WAV, AIFF and FLAC, read and written
// through libsndfile, beside the raw float files that stay the default. A
// file's kind is always the request's word ("format"), never guessed from
// its bytes.
//
// Format value: "raw", "wav", "aiff" or "flac", or an object
// {"file": one of those, "sample": "float32" | "int24" | "int16"}. "sample"
// picks what a written file holds (WAV and AIFF: float32 unless given;
// FLAC: int24 unless given, never float32); a file read may hold any
// encoding the library reads, unless "sample" names the one it must hold.
//
// One thread per object; the functions may run on any thread.
#include "app/Json.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <vector>

struct sf_private_tag;

namespace vorn
{
class OutputFile;

enum class SampleContainer
{
    raw,
    wav,
    aiff,
    flac
};

enum class SampleEncoding
{
    float32,
    int24,
    int16
};

struct SampleFormat
{
    SampleContainer container = SampleContainer::raw;
    SampleEncoding encoding = SampleEncoding::float32;
    bool encodingGiven = false; // a file read must then hold `encoding`

    bool isRaw() const { return container == SampleContainer::raw; }
};

// Reads one format value; `name` names it in messages.
SampleFormat readSampleFormat(const juce::var& value, const juce::String& name);

// The format of the request's file `role` ("input", "output", "key"): the
// member of the request's "format" object, raw when either is absent.
// `roles` lists the members the action knows; any other is refused, so a
// misspelt one does not read an audio file as raw floats.
SampleFormat requestFormat(const juce::var& request, const char* role, std::initializer_list<const char*> roles);

// An audio file open for reading, from its first frame on.
class SoundFileReader
{
public:
    // `name` names the file in messages ("inputPath").
    SoundFileReader(const std::filesystem::path& file, const SampleFormat& format, const juce::String& name);
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;
    ~SoundFileReader();

    int channels() const { return channelCount; }
    std::int64_t frames() const { return frameCount; }

    // Throw a message naming the file and both values when they differ.
    void requireRate(double rate) const;
    void requireChannels(int channels) const;

    // The next `count` frames, interleaved, as floats (integers scaled to
    // -1..1); throws `failure` when the file ends or a read fails.
    void read(float* interleaved, std::int64_t count, const char* failure);

private:
    sf_private_tag* file = nullptr;
    juce::String name;
    int channelCount = 0;
    std::int64_t frameCount = 0;
    int rate = 0;
};

// An audio file written into an output file's new bytes (see OutputFile);
// `close` before the output is committed.
class SoundFileWriter
{
public:
    // Throws when the format cannot hold `channels` at `rate`.
    SoundFileWriter(OutputFile& output, const SampleFormat& format, int channels, double rate);
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;
    ~SoundFileWriter();

    // Appends `count` interleaved frames; false when the write failed.
    // Integer files take values beyond -1..1 clipped.
    bool write(const float* interleaved, std::int64_t count);
    // Finishes the file's header; throws `failure` when anything failed.
    void close(const char* failure);

private:
    sf_private_tag* file = nullptr;
    int channelCount = 0;
    int integerBits = 0; // 0 for float32
    std::vector<int> integers;
    bool failed = false;
};
} // namespace vorn
