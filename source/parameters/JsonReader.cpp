#include "JsonReader.h"

#include <simdjson.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <locale.h>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvanel
{

namespace
{
// The largest text juce::String can be built from.
constexpr size_t maxTextBytes = (size_t) std::numeric_limits<int>::max();

int hexValue (unsigned char c) noexcept
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, or -1.
long escapedUnit (const unsigned char* text, size_t length, size_t at) noexcept
{
    if (at > length || length - at < 6 || text[at] != '\\' || text[at + 1] != 'u')
        return -1;

    long unit = 0;

    for (size_t k = 2; k < 6; ++k)
    {
        const auto digit = hexValue (text[at + k]);

        if (digit < 0)
            return -1;

        unit = unit * 16 + digit;
    }

    return unit;
}

bool isHighSurrogate (long unit) noexcept { return unit >= 0xd800 && unit <= 0xdbff; }
bool isLowSurrogate (long unit) noexcept  { return unit >= 0xdc00 && unit <= 0xdfff; }

// What the strict parser must not see: spellings that JUCE's writer or
// earlier versions of this program produced, each replaced by a standard one.
enum class Patch : unsigned char
{
    bellEscape,      // \a            -> \u0007
    loneSurrogate,   // \uD800..DFFF  -> \ufffd (same length)
    encodedSurrogate // ED A0..BF xx  -> EF BF BD (same length)
};

struct PatchAt
{
    size_t offset;
    Patch patch;
};

// Eight bytes of plain ASCII that hold no NUL and no backslash.
bool isPlainWord (const unsigned char* bytes) noexcept
{
    std::uint64_t word;
    std::memcpy (&word, bytes, sizeof (word));
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    const auto hasZero = [] (std::uint64_t w) { return ((w - ones) & ~w & highs) != 0; };
    return (word & highs) == 0 && ! hasZero (word) && ! hasZero (word ^ (ones * '\\'));
}

// Checks the whole text as UTF-8 without NUL bytes and notes what needs
// patching. False when the text is refused.
bool scanText (const unsigned char* text, size_t length, std::vector<PatchAt>& patches)
{
    size_t i = 0;

    while (i < length)
    {
        if (length - i >= 8 && isPlainWord (text + i))
        {
            i += 8;
            continue;
        }

        const auto lead = text[i];

        if (lead == 0)
            return false;

        if (lead == '\\')
        {
            // Outside a string a backslash is a syntax error anyway, so every
            // one starts an escape, and an escape is skipped as a whole.
            if (i + 1 < length && text[i + 1] == 'a')
            {
                patches.push_back ({ i, Patch::bellEscape });
            }
            else if (const auto unit = escapedUnit (text, length, i); unit >= 0)
            {
                if (isHighSurrogate (unit) && isLowSurrogate (escapedUnit (text, length, i + 6)))
                {
                    i += 12;
                    continue;
                }

                if (isHighSurrogate (unit) || isLowSurrogate (unit))
                    patches.push_back ({ i, Patch::loneSurrogate });

                i += 6;
                continue;
            }

            i += 2;
            continue;
        }

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // Well-formed sequences only (no overlong forms, nothing above
        // U+10FFFF), except that surrogates encoded on their own are let
        // through to be replaced.
        size_t extra;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)      extra = 1;
        else if (lead == 0xe0)                 { extra = 2; low = 0xa0; }
        else if (lead >= 0xe1 && lead <= 0xef) extra = 2;
        else if (lead == 0xf0)                 { extra = 3; low = 0x90; }
        else if (lead >= 0xf1 && lead <= 0xf3) extra = 3;
        else if (lead == 0xf4)                 { extra = 3; high = 0x8f; }
        else return false;

        if (extra > length - i - 1)
            return false;

        for (size_t k = 1; k <= extra; ++k)
        {
            const auto next = text[i + k];

            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf))
                return false;
        }

        if (lead == 0xed && text[i + 1] >= 0xa0)
            patches.push_back ({ i, Patch::encodedSurrogate });

        i += extra + 1;
    }

    return true;
}

size_t patchedSize (size_t length, const std::vector<PatchAt>& patches) noexcept
{
    for (const auto& p : patches)
        if (p.patch == Patch::bellEscape)
            length += 4;

    return length;
}

// Copies the text to `out` with every patch applied.
void writePatched (const unsigned char* text, size_t length, const std::vector<PatchAt>& patches, char* out) noexcept
{
    size_t copied = 0;

    const auto put = [&out] (const char* bytes, size_t count)
    {
        std::memcpy (out, bytes, count);
        out += count;
    };

    for (const auto& [offset, patch] : patches)
    {
        put (reinterpret_cast<const char*> (text) + copied, offset - copied);

        switch (patch)
        {
            case Patch::bellEscape:       put ("\\u0007", 6);       copied = offset + 2; break;
            case Patch::loneSurrogate:    put ("\\ufffd", 6);       copied = offset + 6; break;
            case Patch::encodedSurrogate: put ("\xef\xbf\xbd", 3); copied = offset + 3; break;
        }
    }

    put (reinterpret_cast<const char*> (text) + copied, length - copied);
}

// A token as simdjson gives it runs on to the next token.
std::string_view withoutTrailingSpace (std::string_view token) noexcept
{
    while (! token.empty() && (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r'))
        token.remove_suffix (1);

    return token;
}

// A number token, read here rather than by simdjson: the version at hand
// refuses numbers beyond the double range or beyond 64-bit integers, and its
// on-demand reader gets long mantissas wrong. Whole numbers that fit in 64
// bits are read exactly; every other number becomes the nearest double (an
// infinity or zero beyond the range). Nothing when the token is not a JSON
// number.
std::optional<juce::var> readNumberToken (std::string_view token)
{
    token = withoutTrailingSpace (token);
    size_t i = 0;

    const auto digits = [&]
    {
        const auto start = i;

        while (i < token.size() && token[i] >= '0' && token[i] <= '9')
            ++i;

        return i - start;
    };

    if (i < token.size() && token[i] == '-')
        ++i;

    const auto integerStart = i;
    const auto integerDigits = digits();

    if (integerDigits == 0 || (integerDigits > 1 && token[integerStart] == '0'))
        return {};

    bool whole = true;

    if (i < token.size() && token[i] == '.')
    {
        ++i;
        whole = false;

        if (digits() == 0)
            return {};
    }

    if (i < token.size() && (token[i] == 'e' || token[i] == 'E'))
    {
        ++i;
        whole = false;

        if (i < token.size() && (token[i] == '+' || token[i] == '-'))
            ++i;

        if (digits() == 0)
            return {};
    }

    if (i != token.size())
        return {};

    if (whole)
    {
        juce::int64 value = 0;

        if (std::from_chars (token.data(), token.data() + token.size(), value).ec == std::errc())
        {
            // JUCE's parser chose the type by magnitude: int below 2^31.
            const auto magnitude = value < 0 ? 0 - (juce::uint64) value : (juce::uint64) value;
            return magnitude < 0x80000000ull ? juce::var ((int) value) : juce::var (value);
        }
    }

    // strtod_l rounds correctly and, unlike strtod, never follows a locale the
    // host may have set.
    static const locale_t cLocale = newlocale (LC_ALL_MASK, "C", nullptr);
    const std::string text (token);
    return juce::var (strtod_l (text.c_str(), nullptr, cLocale));
}

// Where the object or array at the start of the text ends (the offset after
// its closing bracket), or 0 when the text does not start with a complete one.
size_t rootContainerEnd (const unsigned char* text, size_t length) noexcept
{
    size_t i = 0;

    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;

    if (i == length || (text[i] != '{' && text[i] != '['))
        return 0;

    size_t depth = 0;
    bool inString = false;

    for (; i < length; ++i)
    {
        const auto c = text[i];

        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '{' || c == '[')
        {
            ++depth;
        }
        else if ((c == '}' || c == ']') && --depth == 0)
        {
            return i + 1;
        }
    }

    return 0;
}

bool isJuceText (std::string_view text) noexcept
{
    return std::memchr (text.data(), 0, text.size()) == nullptr;
}

// Converts one value (the document itself or a value inside it) into a var,
// visiting every part of it, so that all of the text is checked: structure
// and escapes by simdjson, numbers by readNumberToken.
class VarReader
{
public:
    juce::String error;

    template <typename Source>
    bool read (Source& source, int depth, juce::var& out)
    {
        simdjson::ondemand::json_type type;

        if (source.type().get (type))
            return fail ("Invalid JSON");

        switch (type)
        {
            case simdjson::ondemand::json_type::object:  return readObject (source, depth, out);
            case simdjson::ondemand::json_type::array:   return readArray (source, depth, out);
            case simdjson::ondemand::json_type::number:  return readNumber (source, out);

            case simdjson::ondemand::json_type::string:
            {
                // A text without escapes is taken straight from the input
                // (already checked as UTF-8 without control characters),
                // sparing a copy of what may be megabytes of picture data.
                auto token = withoutTrailingSpace (source.raw_json_token());

                if (token.size() >= 2 && token.front() == '"' && token.back() == '"'
                    && std::memchr (token.data() + 1, '\\', token.size() - 2) == nullptr)
                {
                    out = juce::String::fromUTF8 (token.data() + 1, (int) token.size() - 2);
                    return true;
                }

                std::string_view text;

                if (source.get_string().get (text))
                    return fail ("Invalid JSON text value");

                if (! isJuceText (text))
                    return fail ("Text with a NUL character");

                out = juce::String::fromUTF8 (text.data(), (int) text.size());
                return true;
            }

            case simdjson::ondemand::json_type::boolean:
            {
                bool value;

                if (source.get_bool().get (value))
                    return fail ("Invalid JSON literal");

                out = value;
                return true;
            }

            case simdjson::ondemand::json_type::null:
            {
                bool isNull = false;

                if (source.is_null().get (isNull) || ! isNull)
                    return fail ("Invalid JSON literal");

                out = juce::var();
                return true;
            }
        }

        return fail ("Invalid JSON");
    }

private:
    bool fail (const char* message)
    {
        if (error.isEmpty())
            error = message;

        return false;
    }

    template <typename Source>
    bool readObject (Source& source, int depth, juce::var& out)
    {
        if (depth >= maxJsonDepth)
            return fail ("Nested too deeply");

        simdjson::ondemand::object object;

        if (source.get_object().get (object))
            return fail ("Invalid JSON object");

        auto* dynamicObject = new juce::DynamicObject();
        out = juce::var (dynamicObject);

        for (auto field : object)
        {
            std::string_view name;

            if (field.error() || field.unescaped_key().get (name))
                return fail ("Invalid JSON object");

            if (name.empty() || ! isJuceText (name))
                return fail ("Invalid property name");

            const juce::Identifier identifier (juce::String::fromUTF8 (name.data(), (int) name.size()));
            simdjson::ondemand::value child = field.value();
            juce::var value;

            if (! read (child, depth + 1, value))
                return false;

            // A repeated name keeps its first place and takes the last value.
            dynamicObject->setProperty (identifier, std::move (value));
        }

        return true;
    }

    template <typename Source>
    bool readArray (Source& source, int depth, juce::var& out)
    {
        if (depth >= maxJsonDepth)
            return fail ("Nested too deeply");

        simdjson::ondemand::array array;

        if (source.get_array().get (array))
            return fail ("Invalid JSON array");

        out = juce::Array<juce::var>();
        auto* elements = out.getArray();

        for (auto element : array)
        {
            simdjson::ondemand::value child;

            if (element.get (child))
                return fail ("Invalid JSON array");

            juce::var value;

            if (! read (child, depth + 1, value))
                return false;

            elements->add (std::move (value));
        }

        return true;
    }

    template <typename Source>
    bool readNumber (Source& source, juce::var& out)
    {
        const auto number = readNumberToken (source.raw_json_token());

        if (! number.has_value())
            return fail ("Invalid JSON number");

        out = *number;
        return true;
    }
};

// Reads `length` bytes of text followed by padding up to `allocated`.
juce::Result readPadded (const char* text, size_t length, size_t allocated, juce::var& result)
{
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document document;

    // Room for the nesting the reader allows (its own limit comes first),
    // rather than simdjson's default of 1024 levels.
    if (parser.allocate (length, (size_t) maxJsonDepth + 2) != simdjson::SUCCESS
        || parser.iterate (text, length, allocated).get (document))
        return juce::Result::fail ("Invalid JSON");

    VarReader reader;
    juce::var value;

    if (! reader.read (document, 0, value))
        return juce::Result::fail (reader.error);

    result = std::move (value);
    return juce::Result::ok();
}
} // namespace

juce::Result readJson (const void* utf8, size_t numBytes, juce::var& result)
{
    result = juce::var();
    const auto* text = static_cast<const unsigned char*> (utf8);

    if (text == nullptr || numBytes == 0)
        return juce::Result::fail ("No JSON text");

    if (numBytes > maxTextBytes)
        return juce::Result::fail ("The JSON text is too long");

    if (numBytes >= 3 && text[0] == 0xef && text[1] == 0xbb && text[2] == 0xbf)
        return juce::Result::fail ("A byte-order mark before the JSON text");

    std::vector<PatchAt> patches;

    if (! scanText (text, numBytes, patches))
        return juce::Result::fail ("The JSON text is not valid UTF-8 or holds a NUL byte");

    // simdjson reads up to a padding's length past the text's end.
    const auto patchedBytes = patchedSize (numBytes, patches);
    std::unique_ptr<char[]> padded (new (std::nothrow) char[patchedBytes + simdjson::SIMDJSON_PADDING]);

    if (padded == nullptr)
        return juce::Result::fail ("The JSON text could not be read");

    writePatched (text, numBytes, patches, padded.get());
    std::memset (padded.get() + patchedBytes, 0, simdjson::SIMDJSON_PADDING);

    auto outcome = readPadded (padded.get(), patchedBytes, patchedBytes + simdjson::SIMDJSON_PADDING, result);

    if (outcome.failed())
    {
        // Like JUCE's parser, leave whatever follows a root object or array
        // unread; simdjson wants the text to end with it.
        const auto end = rootContainerEnd (reinterpret_cast<const unsigned char*> (padded.get()), patchedBytes);

        if (end > 0 && end < patchedBytes)
            outcome = readPadded (padded.get(), end, patchedBytes + simdjson::SIMDJSON_PADDING, result);
    }

    return outcome;
}

juce::var readJson (const juce::String& text)
{
    juce::var result;
    readJson (text.toRawUTF8(), text.getNumBytesAsUTF8(), result);
    return result;
}

} // namespace korvanel
