/*
 * Turns a juce::var tree into JSON text by appending to a single std::string, which is decoded
 * into a juce::String at the end. The compact and indented writers share one recursive walk and
 * differ only in the JsonLayout handed down through it. Numbers go through std::to_chars, and
 * strings and property names share one escaping routine. Two independent scanners at the end look
 * at raw bytes without building anything: one checks the UTF-8 structure, the other measures
 * bracket depth.
 */
#include "JsonText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace korvanel
{

namespace
{
// With no precision given, to_chars picks the shortest digits that read back to the same double:
// 0.1 gives "0.1" and 1.0 gives "1", without a decimal point. The longest such text has 24
// characters, so the buffer suffices.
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
    // The longest 64-bit value, the minimum with its sign, takes 20 characters.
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
                // The quote and backslash are already handled above, so the remaining printable
                // ASCII can be copied as it is. DEL (0x7f) is excluded here and gets escaped by
                // the next branch.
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
                    // A code point needs at most four bytes, and write adds no terminator, so the
                    // length has to be worked out separately. For U+00E9 it is 2.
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

// Numbers of the indented layout: as JUCE's JSON writer prints them (integral
// values with one decimal, very large and very small ones in exponent form,
// trailing zeros dropped), with at most `maxDecimalPlaces` decimals, and never
// in the process's locale.
void appendDecimalNumber (std::string& out, double number, int maxDecimalPlaces)
{
    if (! std::isfinite (number))
    {
        out += "null";
        return;
    }

    const auto magnitude = std::abs (number);
    // Zero also lands in the exponent form: it prints as "0.000000000000000e+00", and the trimming
    // below reduces that to "0.0". Likewise 1234567 ends up as "1.234567e6".
    const bool exponentForm = magnitude >= 1.0e6 || magnitude <= 1.0e-5;
    int decimals = 1;

    // In the fixed form the magnitude is below 1e6, so the cast to int cannot overflow. Fractions
    // from 1 upwards get 16 significant digits before the cap applies: 12.5 has two digits before
    // the point and asks for 14 after it.
    if (exponentForm)
        decimals = juce::jmin (maxDecimalPlaces, 15);
    else if ((double) (int) number != number)
        decimals = juce::jmin (maxDecimalPlaces, magnitude < 10.0 ? 15 : magnitude < 1.0e2 ? 14 : magnitude < 1.0e3 ? 13
                                                                        : magnitude < 1.0e4 ? 12 : magnitude < 1.0e5 ? 11 : 10);

    char buffer[64];
    // At least one decimal is requested even if the cap is 0, so that a point is present for the
    // trimming step.
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), number,
                                       exponentForm ? std::chars_format::scientific : std::chars_format::fixed, juce::jmax (1, decimals));
    std::string text (buffer, result.ptr);

    std::string exponent;

    // The exponent is split off first so that trimming zeros affects the mantissa alone; otherwise
    // the last zero of "e+10" would be at risk.
    if (const auto e = text.find ('e'); e != std::string::npos)
    {
        exponent = text.substr (e + 1);
        text.resize (e);

        // "e+07" becomes "e7", "e-06" "e-6", and "e+00" disappears.
        const bool negative = exponent[0] == '-';
        const auto digits = exponent.find_first_not_of ("+-0");
        exponent = digits == std::string::npos ? std::string() : (negative ? "e-" : "e") + exponent.substr (digits);
    }

    if (const auto point = text.find ('.'); point != std::string::npos)
    {
        // The search stops at the point at the latest, and jmax then keeps one digit after it:
        // "2.500" becomes "2.5", while "3.0" stays whole.
        const auto last = text.find_last_not_of ('0');
        text.resize (juce::jmax (last, point + 1) + 1);
    }

    out += text;
    out += exponent;
}

// The defaults describe the compact form, where maxDecimalPlaces is not consulted.
struct JsonLayout
{
    bool indented = false;
    int maxDecimalPlaces = 15;
};

void appendNewLine (std::string& out, int indent)
{
    out += '\n';
    out.append ((size_t) indent, ' ');
}

// Calls itself for each element or member. `indent` is the column of the line holding the opening
// bracket: children go two spaces further in, and the closing bracket returns to `indent`. The
// first matching type decides the form, and whatever matches none ends as null.
void appendValue (std::string& out, const juce::var& value, const JsonLayout& layout, int indent)
{
    static constexpr int indentStep = 2;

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
        if (layout.indented)
            appendDecimalNumber (out, (double) value, layout.maxDecimalPlaces);
        else
            appendNumber (out, (double) value);
    }
    else if (const auto* array = value.getArray())
    {
        out += '[';

        for (int i = 0; i < array->size(); ++i)
        {
            if (i > 0)
                out += ',';

            if (layout.indented)
                appendNewLine (out, indent + indentStep);

            appendValue (out, array->getReference (i), layout, indent + indentStep);
        }

        // An empty array stays "[]" on one line, unlike an empty object.
        if (layout.indented && ! array->isEmpty())
            appendNewLine (out, indent);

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

            if (layout.indented)
                appendNewLine (out, indent + indentStep);

            appendString (out, property.name.toString());
            out += layout.indented ? ": " : ":";
            appendValue (out, property.value, layout, indent + indentStep);
        }

        // As JUCE lays it out, an empty object also spans two lines.
        if (layout.indented)
            appendNewLine (out, indent);

        out += '}';
    }
    else
    {
        out += "null";
    }
}

juce::String writeJson (const juce::var& value, const JsonLayout& layout)
{
    std::string out;
    out.reserve (256);
    appendValue (out, value, layout, 0);
    // The explicit length spares a terminator search; NUL characters in the values cannot appear
    // here because appendString escapes them.
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace

juce::String toJsonText (const juce::var& value)
{
    return writeJson (value, {});
}

juce::String toIndentedJsonText (const juce::var& value, int maxDecimalPlaces)
{
    return writeJson (value, { true, maxDecimalPlaces });
}

// Walks from lead byte to lead byte, with `i` at the start of a character on each pass. Empty
// input is accepted.
bool isCleanUtf8 (const void* data, size_t numBytes) noexcept
{
    const auto* text = static_cast<const juce::uint8*> (data);
    size_t i = 0;

    while (i < numBytes)
    {
        const auto lead = text[i];

        if (lead == 0)
            return false;

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra;
        juce::uint32 codePoint;

        // The lead byte's high bits give the number of continuation bytes, and its low bits start
        // the code point. For e2 82 ac that is 2, then 0x82, then 0x20ac. A stray continuation
        // byte matches none of the patterns and is refused.
        if ((lead & 0xe0) == 0xc0)      { extra = 1; codePoint = lead & 0x1fu; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; }
        else return false;

        // Since i is below numBytes, the subtraction cannot wrap. This test must precede the loop,
        // which would otherwise read past the end when a character is cut off.
        if (extra > numBytes - i - 1)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = text[i + k];

            if ((next & 0xc0) != 0x80)
                return false;

            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        // Four-byte forms can encode more than Unicode allows: f4 90 80 80 gives 0x110000.
        if (codePoint > 0x10ffff)
            return false;

        i += extra + 1;
    }

    return true;
}

// A single pass without recursion, so deep input costs no stack. Both bracket kinds share one
// counter and are not matched against each other; [{"a":"]"}] gives 2. Bytes of multi-byte UTF-8
// characters are 0x80 or above and cannot be mistaken for quotes or brackets.
int jsonNestingDepth (const char* text, size_t numBytes) noexcept
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;

    for (size_t i = 0; i < numBytes; ++i)
    {
        const auto c = text[i];

        if (inString)
        {
            // The flag covers exactly one character, so in "\\" the second backslash is consumed
            // and the following quote closes the string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '{' || c == '[')
        {
            deepest = juce::jmax (deepest, ++depth);
        }
        else if (c == '}' || c == ']')
        {
            --depth;
        }
    }

    return deepest;
}

} // namespace korvanel
