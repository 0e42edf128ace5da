#pragma once

#include <juce_core/juce_core.h>

namespace korvanel
{

// Objects and arrays may nest this deep; real documents nest a handful of
// levels, and a deeper one is refused rather than built.
inline constexpr int maxJsonDepth = 256;

// Reads JSON text that comes from outside the program (saved states, the
// page's messages, preset files, answers from the network) into the values the
// rest of the code works with. Every such text goes through here, never
// through juce::JSON, whose parser reads past the end of an unterminated
// string, overflows on long numbers and recurses once per nesting level.
//
// What it reads, and how:
// - standard JSON text, UTF-8, any value at the root; anything after one
//   complete root value is ignored, as JUCE's parser did;
// - refused: malformed or overlong UTF-8, a byte-order mark, NUL anywhere
//   (also as \u0000: JUCE strings end there), an empty property name,
//   nesting deeper than maxJsonDepth, or more than 2 GiB of text;
// - objects become DynamicObjects (a repeated name keeps its first place and
//   its last value), arrays become arrays, null a void value;
// - whole numbers below 2^31 in magnitude become int, the rest that fit in
//   64 bits int64, any other number a double (the nearest one; beyond the
//   double range an infinity or zero): a number never overflows;
// - escapes: the standard ones, \u surrogate pairs joined into one character,
//   and \a (JUCE's writer uses it for BEL); a surrogate half without its
//   partner, escaped or encoded in UTF-8 as older versions wrote it, becomes
//   U+FFFD.
//
// On failure `result` is set to a void value.
juce::Result readJson (const void* utf8, size_t numBytes, juce::var& result);

// The same for text already in a juce::String; a void value when refused.
juce::var readJson (const juce::String& text);

} // namespace korvanel
