#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The text the native side hands to the page's script engine. Nothing from an
// event's name or payload is ever spliced into script: both travel as string
// literals and the page parses the payload with JSON.parse. All results are
// UTF-8.
namespace korvanel::bridge
{

// The value as compact JSON text (see toJsonText), in UTF-8.
std::string toJson (const juce::var& value);

// A double-quoted literal that reads back as `text` both as a JavaScript
// string literal and as a JSON string. Besides quotes, backslashes and control
// characters it escapes U+2028, U+2029, "<" and ">", so the literal never
// ends a script element or breaks a line.
std::string toScriptStringLiteral (const std::string& text);

// The script that delivers one event to the page's listeners.
std::string makeEventScript (const juce::String& eventId, const juce::var& payload);

} // namespace korvanel::bridge
