#pragma once

#include <juce_core/juce_core.h>

#include <string>

// The texts of the event bridge. Towards the page: the script handed to the
// page's script engine, in which nothing from an event's name or payload is
// ever spliced: both travel as string literals and the page parses the
// payload with JSON.parse. All results are UTF-8. From the page: the JSON
// text of one event, read by the program's reader of outside JSON.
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

// One event the page sent: the text of JSON.stringify ({ eventId, payload }).
struct PageEvent
{
    juce::String eventId;
    juce::var payload;
};

// Reads an event's UTF-8 text; fails (with the reason) unless it is a JSON
// object whose `eventId` is a text.
juce::Result readPageEvent (const char* text, size_t numBytes, PageEvent& event);

} // namespace korvanel::bridge
