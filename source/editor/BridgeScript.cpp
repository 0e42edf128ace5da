#include "BridgeScript.h"

#include "../parameters/JsonReader.h"
#include "../parameters/JsonText.h"

namespace korvanel::bridge
{

namespace
{

// `text` as a JSON string (which already escapes quotes, backslashes, control
// characters, U+2028 and U+2029), with "<" and ">" escaped as well so that the
// literal may also stand raw inside a script element. JSON has neither
// character outside its strings, so escaping them everywhere keeps the value.
std::string scriptStringLiteral (const juce::String& text)
{
    auto literal = toJsonText (text).toStdString();

    for (auto at = literal.find_first_of ("<>"); at != std::string::npos; at = literal.find_first_of ("<>", at))
        literal.replace (at, 1, literal[at] == '<' ? "\\u003c" : "\\u003e");

    return literal;
}

} // namespace

std::string toJson (const juce::var& value)
{
    return toJsonText (value).toStdString();
}

std::string toScriptStringLiteral (const std::string& text)
{
    return scriptStringLiteral (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

std::string makeEventScript (const juce::String& eventId, const juce::var& payload)
{
    return "window.__JUCE__&&window.__JUCE__.backend.emitByBackend("
         + scriptStringLiteral (eventId) + ","
         + scriptStringLiteral (toJsonText (payload)) + ");";
}

juce::Result readPageEvent (const char* text, size_t numBytes, PageEvent& event)
{
    juce::var message;
    const auto parsed = readJson (text, numBytes, message);

    if (parsed.failed())
        return parsed;

    if (! message.isObject() || ! message["eventId"].isString())
        return juce::Result::fail ("not an event object");

    event = { message["eventId"].toString(), message["payload"] };
    return juce::Result::ok();
}

} // namespace korvanel::bridge
