#pragma once

#include <juce_core/juce_core.h>

namespace korvanel
{

// 32 lower-case hexadecimal digits of a version 4 UUID drawn from the system's
// random source, so the name cannot be guessed in advance.
juce::String makeRandomHexName();

// Creates a new folder `prefix` + makeRandomHexName() inside `parent` (creating a
// missing parent first), exclusively and readable only by this user (mode 0700).
// An existing entry of that name, a planted link included, is never reused.
// Returns the empty file when no folder could be created.
juce::File createPrivateFolder (const juce::File& parent, const juce::String& prefix);

} // namespace korvanel
