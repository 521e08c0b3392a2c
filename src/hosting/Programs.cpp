/*
 * Lists a processor's programs and turns a choice by position or name into a position. The choice
 * is resolved in full before the processor is switched, so one that fails leaves the current
 * program alone.
 */
#include "hosting/Programs.h"

#include "app/Fields.h"

#include <stdexcept>

namespace vorn
{
juce::var programNames(juce::AudioProcessor& processor)
{
    juce::Array<juce::var> names;
    const int count = processor.getNumPrograms();
    // The framework gives every processor one program, often unnamed.
    if (count == 1 && processor.getProgramName(0).isEmpty())
        return names;
    for (int i = 0; i < count; ++i)
        names.add(processor.getProgramName(i));
    return names;
}

int findProgram(juce::AudioProcessor& processor, const ProgramChoice& choice)
{
    const int count = processor.getNumPrograms();
    if (choice.index)
    {
        // Checks only the upper end, as `readProgramChoice` admits nothing below 0; with 8
        // programs, 7 passes and 8 fails.
        require(*choice.index < count, "Out-of-range/nonfinite number: program");
        return *choice.index;
    }
    int found = -1;
    for (int i = 0; i < count; ++i)
    {
        if (processor.getProgramName(i) != choice.name)
            continue;
        // The scan goes on after a match to catch duplicates: for "A" among A, B, A, `found` is 0
        // when index 2 matches, and the call throws.
        if (found >= 0)
            throw std::runtime_error(("Several programs are named \"" + choice.name + "\"; choose it by index")
                                         .toStdString());
        found = i;
    }
    if (found < 0)
        throw std::runtime_error(("No program is named \"" + choice.name + "\"").toStdString());
    return found;
}

void applyProgram(juce::AudioProcessor& processor, const ProgramChoice& choice)
{
    processor.setCurrentProgram(findProgram(processor, choice));
}
} // namespace vorn
