/*
 * Derives every position from the frame number alone, with one tempo and signature holding from
 * frame 0.
 */
#include "hosting/PlayHead.h"

#include <cmath>

namespace vorn
{
juce::AudioPlayHead::PositionInfo playingPosition(std::int64_t frame, double sampleRate, double tempo,
                                                  TimeSignature signature) VORN_NONBLOCKING
{
    // Counts quarter notes: frame 48000 at 48000 Hz and 120 BPM gives 2.
    const double ppq = static_cast<double>(frame) * tempo / (60.0 * sampleRate);
    // Bar length in quarter notes: 6/8 gives 3, 4/4 gives 4.
    const double barLength = signature.numerator * 4.0 / signature.denominator;

    juce::AudioPlayHead::PositionInfo position;
    position.setTimeInSamples(frame);
    position.setTimeInSeconds(static_cast<double>(frame) / sampleRate);
    position.setBpm(tempo);
    position.setTimeSignature(juce::AudioPlayHead::TimeSignature{signature.numerator, signature.denominator});
    position.setPpqPosition(ppq);
    // Rounds down to a whole bar: in 6/8, position 7 gives a bar start of 6.
    position.setPpqPositionOfLastBarStart(barLength * std::floor(ppq / barLength));
    position.setIsPlaying(true);
    position.setIsRecording(false);
    position.setIsLooping(false);
    return position;
}
} // namespace vorn
