#pragma once
// The framework headers the request front end needs: JSON values, strings, files.
#include <juce_core/juce_core.h>
