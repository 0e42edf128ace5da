#include "JsonText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace korvanel
{

namespace
{
void appendNumber (std::string& out, double number)
{
    if (! std::isfinite (number))
    {
        out += "null";
        return;
    }

    // std::to_chars is locale-independent by definition.
    char buffer[32];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), number);
    out.append (buffer, result.ptr);
}

void appendInteger (std::string& out, juce::int64 number)
{
    char buffer[24];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), number);
    out.append (buffer, result.ptr);
}

void appendEscapedUnit (std::string& out, juce::uint32 unit)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(unit >> 12) & 15];
    out += hex[(unit >> 8) & 15];
    out += hex[(unit >> 4) & 15];
    out += hex[unit & 15];
}

void appendString (std::string& out, const juce::String& text)
{
    out += '"';

    for (auto t = text.getCharPointer(); ! t.isEmpty();)
    {
        const auto c = (juce::uint32) t.getAndAdvance();

        switch (c)
        {
            case '"':  out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;

            default:
                if (c >= 0x20 && c < 0x7f)
                {
                    out += (char) c;
                }
                else if (c < 0x80 || c == 0x2028 || c == 0x2029)
                {
                    // Control characters must be escaped; the two line separators
                    // are too, so the text can stand inside a script as well.
                    appendEscapedUnit (out, c);
                }
                else
                {
                    // Everything else is written as UTF-8: JUCE's parser reads
                    // \u escapes one UTF-16 unit at a time and would split a
                    // character beyond the first plane into two broken halves.
                    char utf8[4];
                    const auto length = juce::CharPointer_UTF8 (utf8).getBytesRequiredFor ((juce::juce_wchar) c);
                    juce::CharPointer_UTF8 writer (utf8);
                    writer.write ((juce::juce_wchar) c);
                    out.append (utf8, length);
                }
                break;
        }
    }

    out += '"';
}

void appendValue (std::string& out, const juce::var& value)
{
    if (value.isString())
    {
        appendString (out, value.toString());
    }
    else if (value.isBool())
    {
        out += (bool) value ? "true" : "false";
    }
    else if (value.isInt() || value.isInt64())
    {
        appendInteger (out, (juce::int64) value);
    }
    else if (value.isDouble())
    {
        appendNumber (out, (double) value);
    }
    else if (const auto* array = value.getArray())
    {
        out += '[';

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';

            appendValue (out, array->getReference (i));
        }

        out += ']';
    }
    else if (auto* object = value.getDynamicObject())
    {
        out += '{';
        bool first = true;

        for (const auto& property : object->getProperties())
        {
            if (! first)
                out += ',';

            first = false;
            appendString (out, property.name.toString());
            out += ':';
            appendValue (out, property.value);
        }

        out += '}';
    }
    else
    {
        out += "null";
    }
}
} // namespace

juce::String toJsonText (const juce::var& value)
{
    std::string out;
    out.reserve (256);
    appendValue (out, value);
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

} // namespace korvanel
