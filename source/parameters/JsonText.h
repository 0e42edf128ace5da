#pragma once

#include <juce_core/juce_core.h>

namespace korvanel
{

// Writes a JSON-compatible value as compact JSON text whose numbers never follow
// the process's locale (a host may install one with a decimal comma): numbers in
// the shortest form that reads back to the same double, non-finite numbers as
// null, control characters, DEL and the line separators U+2028 and U+2029
// escaped as \uXXXX and every other character written as UTF-8. Void and
// undefined values, methods, binary data and objects that are not dynamic
// objects are written as null.
juce::String toJsonText (const juce::var& value);

} // namespace korvanel
