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

// The same value as JSON text in JUCE's multi-line layout: one member or
// element per line ("\n" line ends), nested levels indented by two spaces,
// `"name": value`, and an empty object as "{" and "}" on two lines. Numbers
// are written as JUCE's writer writes them (integral values with one decimal,
// exponent form below 1e-5 and from 1e6 on, trailing zeros dropped) with at
// most `maxDecimalPlaces` decimals; strings as in toJsonText.
juce::String toIndentedJsonText (const juce::var& value, int maxDecimalPlaces = 15);

// Well-formed UTF-8 without NUL bytes (JUCE's strings would end at one).
bool isCleanUtf8 (const void* data, size_t numBytes) noexcept;

// The deepest nesting of objects and arrays, counting only brackets outside
// string literals.
int jsonNestingDepth (const char* text, size_t numBytes) noexcept;

} // namespace korvanel
