#include "BridgeScript.h"

#include "../parameters/JsonText.h"

namespace korvanel::bridge
{

namespace
{

void appendHexEscape (std::string& out, unsigned int c)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += digits[(c >> shift) & 0xf];
}

// Appends `text` (UTF-8) as a double-quoted JSON string that may also stand
// raw inside a script element.
void appendQuoted (std::string& out, const char* text, size_t size)
{
    out.reserve (out.size() + size + 2);
    out += '"';

    for (size_t i = 0; i < size; ++i)
    {
        const auto c = (unsigned char) text[i];

        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;

            default:
                if (c < 0x20 || c == '<' || c == '>')
                {
                    appendHexEscape (out, c);
                }
                else if (c == 0xe2 && i + 2 < size && (unsigned char) text[i + 1] == 0x80
                         && ((unsigned char) text[i + 2] == 0xa8 || (unsigned char) text[i + 2] == 0xa9))
                {
                    // U+2028 and U+2029 end a line in older script engines.
                    appendHexEscape (out, 0x2000u | ((unsigned char) text[i + 2] - 0x80u));
                    i += 2;
                }
                else
                {
                    out += (char) c;
                }
                break;
        }
    }

    out += '"';
}

} // namespace

std::string toJson (const juce::var& value)
{
    return toJsonText (value).toStdString();
}

std::string toScriptStringLiteral (const std::string& text)
{
    std::string out;
    appendQuoted (out, text.data(), text.size());
    return out;
}

std::string makeEventScript (const juce::String& eventId, const juce::var& payload)
{
    const auto name = eventId.toStdString();
    return "window.__JUCE__&&window.__JUCE__.backend.emitByBackend("
         + toScriptStringLiteral (name) + ","
         + toScriptStringLiteral (toJson (payload)) + ");";
}

} // namespace korvanel::bridge
