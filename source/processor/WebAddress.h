#pragma once

#include <juce_core/juce_core.h>

namespace korvanel
{

// True for an http or https address (scheme in any letter case) without white
// space or control characters: the only addresses that settings from the
// build or the environment may name.
bool isHttpAddress (const juce::String& text);

} // namespace korvanel
