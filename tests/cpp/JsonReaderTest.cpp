#include "ProcessorFixture.h"
#include "StateBlockLayout.h"
#include "parameters/JsonReader.h"
#include "parameters/JsonText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using korvanel::readJson;

namespace
{
juce::var read (const std::string& text, bool expectOk = true)
{
    juce::var result;
    const auto outcome = readJson (text.data(), text.size(), result);
    EXPECT_EQ (outcome.wasOk(), expectOk) << text.substr (0, 200) << ": " << outcome.getErrorMessage();
    return result;
}

// A value spelled out with its types: whole numbers by JUCE type, doubles by
// their bits (so -0.0 differs from 0.0), texts as UTF-16 code units (so a
// character beyond the first plane equals the two halves JUCE's parser
// stored for its escaped surrogate pair: both leave the program the same way).
std::string describe (const juce::var& value)
{
    if (value.isVoid())    return "null";
    if (value.isBool())    return (bool) value ? "true" : "false";
    if (value.isInt())     return "int " + std::to_string ((int) value);
    if (value.isInt64())   return "int64 " + std::to_string ((juce::int64) value);

    if (value.isDouble())
    {
        const auto number = (double) value;
        juce::uint64 bits;
        std::memcpy (&bits, &number, sizeof (bits));
        return "double " + std::to_string (bits);
    }

    if (value.isString())
    {
        std::string units = "text";

        const auto text = value.toString(); // owns what toUTF16 points into
        const auto utf16 = text.toUTF16();

        for (auto* unit = utf16.getAddress(); *unit != 0; ++unit)
            units += " " + std::to_string ((unsigned) *unit);

        return units;
    }

    if (const auto* array = value.getArray())
    {
        std::string out = "[";

        for (const auto& element : *array)
            out += describe (element) + ",";

        return out + "]";
    }

    if (auto* object = value.getDynamicObject())
    {
        std::string out = "{";

        for (const auto& property : object->getProperties())
            out += property.name.toString().toStdString() + ":" + describe (property.value) + ",";

        return out + "}";
    }

    return "?";
}

std::string nested (int depth, const std::string& inner = "1")
{
    return std::string ((size_t) depth, '[') + inner + std::string ((size_t) depth, ']');
}
} // namespace

// Texts that JUCE's parser read without undefined behaviour read to the same
// values, types included.
TEST (JsonReader, ValidTextReadsAsJucesParserReadIt)
{
    const std::string cases[] = {
        R"({"a": 1, "b": [true, false, null], "c": {}, "d": [], "e": ""})",
        R"(["q\"b\\s\/\b\f\n\r\t", "\u00e9\u20ac\u2028", "\u00E9", "\a"])",
        "[\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\"]",
        R"(["\ud83c\udfb5", "a\uD834\uDD1Eb"])",
        "[0, -0, -0.0, 0.0, 1, -1, 2147483647, -2147483647, 2147483648, -2147483648, 4294967296]",
        "[9007199254740993, 922337203685477580, -922337203685477580]",
        "[0.1, 1.5e3, 1E3, 1e+3, 2.5e-3, -1.25, 1.7976931348623157e308, -1.7976931348623157e308]",
        "[2.2250738585072014e-308, 123456789012345678e-10, 0.30000000000000004]",
        R"({"dup": 1, "other": 2, "dup": 3})",
        " \t\r\n{\"spaced\" : [ 1 , 2 ] }\n",
        R"({"korvanelStateVersion":2,"ui":{"settings":{"drift":"1.2"}},"parameters":{"drift":0.3,"strobe":false},"mediaPaths":{}})",
        "{\"deep\": " + nested (255) + "}",
        // Whatever follows the root value is left unread, as before.
        R"({"a": 1} trailing words)",
        "[1, 2] } ] \"unterminated",
    };

    for (const auto& text : cases)
    {
        const auto expected = juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_FALSE (expected.isVoid()) << text;
        EXPECT_EQ (describe (read (text)), describe (expected)) << text.substr (0, 200);
    }
}

// Where JUCE's parser went wrong (undefined behaviour, broken text) or had
// nothing to say, the values the reader gives.
TEST (JsonReader, NumbersAndTextsJucesParserGotWrong)
{
    const double infinity = std::numeric_limits<double>::infinity();

    struct Case
    {
        std::string text;
        juce::var expected;
    };

    const Case cases[] = {
        // Integers beyond 64 bits overflowed while being read; now doubles.
        { "[92233720368547758088]", 92233720368547758088.0 },
        { "[-92233720368547758088]", -92233720368547758088.0 },
        { "[18446744073709551615]", 18446744073709551615.0 },
        { "[9223372036854775807]", (juce::int64) std::numeric_limits<juce::int64>::max() },
        { "[-9223372036854775808]", (juce::int64) std::numeric_limits<juce::int64>::min() },
        // Exponents of 20 digits overflowed; beyond the range a number is an
        // infinity or zero, as shorter exponents were.
        { "[1e92233720368547758088]", infinity },
        { "[-1e92233720368547758088]", -infinity },
        { "[1e-92233720368547758088]", 0.0 },
        { "[1e999]", infinity },
        { "[-1E+999]", -infinity },
        // The nearest double, also for long mantissas and below the normal
        // range (JUCE's parser gave 0 for exponents below -308).
        { "[4.9406564584124654e-324]", 4.9406564584124654e-324 },
        { "[0.1000000000000000055511151231257827021181583404541015625]", 0.1 },
        // A surrogate half without its partner becomes U+FFFD.
        { R"(["a\ud800b"])", juce::String (juce::CharPointer_UTF8 ("a\xef\xbf\xbd" "b")) },
        { R"(["\udc00\ud800"])", juce::String (juce::CharPointer_UTF8 ("\xef\xbf\xbd\xef\xbf\xbd")) },
        { R"(["\ud800\u0041"])", juce::String (juce::CharPointer_UTF8 ("\xef\xbf\xbd" "A")) },
        // ... also when encoded in UTF-8, as earlier versions saved it.
        { "[\"x\xed\xa0\xbcy\"]", juce::String (juce::CharPointer_UTF8 ("x\xef\xbf\xbdy")) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (describe (read (c.text)[0]), describe (c.expected)) << c.text;
}

TEST (JsonReader, RefusesWhatIsNotJsonOrCannotBeHeld)
{
    const std::string cases[] = {
        "",
        "   ",
        "{",
        R"({"a": 1,})",
        "[1 2]",
        R"({"a" 1})",
        "[01]",
        "[1.]",
        "[.5]",
        "[- 1]",
        "[+1]",
        "[NaN]",
        "[Infinity]",
        "[tru]",
        "['single']",
        "[\"raw\ttab\"]",
        R"(["\q"])",
        R"(["\u12"])",
        R"({"": 1})",
        R"(["\u0000"])",
        R"({"\u0000": 1})",
        std::string ("[\"a\0b\"]", 7),
        std::string ("{\"a\": 1}\0", 9),
        "[\"\xff\"]",
        "[\"\xc0\x80\"]",
        "[\"\xe0\x80\xaf\"]",
        "[\"\xf4\x90\x80\x80\"]",
        "[\"\xe2\x82\"]",
        "{\"a\": 1} \xe2\x82",
        "\xef\xbb\xbf{}",
        nested (257),
        "{\"a\": " + nested (256) + "}",
    };

    for (const auto& text : cases)
        EXPECT_TRUE (read (text, false).isVoid()) << text;
}

// Found by fuzzing the state reader: JUCE's parser read past the end of an
// unterminated string, and overflowed on a 20-digit integer and exponent.
TEST (JsonReader, InputsThatCrashedJucesParserAreSafe)
{
    struct Case
    {
        const char* name;
        std::string json;
        bool accepted;
    };

    const Case cases[] = {
        { "string cut after a backslash", R"({"korvanelStateVersion":2,"ui":{"t":"abc\)", false },
        { "backslash as the last byte", "[\"\\", false },
        { "20-digit integer", R"({"korvanelStateVersion":2,"media":{"bg":{"size":92233720368547758088}}})", true },
        { "20-digit exponent", R"({"korvanelStateVersion":2,"parameters":{"drift":1e92233720368547758088}})", true },
    };

    for (const auto& c : cases)
    {
        // Exactly as long as the text, so a read past its end is caught.
        const std::unique_ptr<char[]> exact (new char[c.json.size()]);
        std::memcpy (exact.get(), c.json.data(), c.json.size());
        juce::var value;
        EXPECT_EQ (readJson (exact.get(), c.json.size(), value).wasOk(), c.accepted) << c.name;

        for (const bool binary : { false, true })
        {
            auto processor = korvanel::testing::makeProcessor();
            const auto block = binary ? korvanel::testing::makeStateBlock (juce::String::fromUTF8 (c.json.data(), (int) c.json.size()),
                                                                          { juce::MemoryBlock ("abc", 3) })
                                      : juce::MemoryBlock (c.json.data(), c.json.size());
            processor->setStateInformation (block.getData(), (int) block.getSize());
            EXPECT_EQ (processor->stateGeneration.load(), c.accepted ? 1 : 0) << c.name;
            EXPECT_TRUE (processor->mediaSlots[0].data.isEmpty()) << c.name;
            EXPECT_TRUE (std::isfinite (korvanel::testing::plainValue (*processor, "drift"))) << c.name;
        }
    }
}

TEST (JsonReader, WhatTheProgramWritesReadsBackUnchanged)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty ("text", juce::String (juce::CharPointer_UTF8 ("\x01\x7f\"\\ \xc3\xa9\xe2\x80\xa8\xf0\x9f\x8e\xb5")));
    inner->setProperty ("numbers", juce::Array<juce::var> { 0, -1, (juce::int64) 1 << 40, 0.1, -2.5e-300, 1e300 });
    auto* root = new juce::DynamicObject();
    root->setProperty ("inner", juce::var (inner));
    root->setProperty ("list", juce::Array<juce::var> { juce::var(), true, "x", juce::Array<juce::var>() });
    const juce::var value (root);

    for (const auto& text : { korvanel::toJsonText (value), juce::JSON::toString (value, false, 15), juce::JSON::toString (value, true) })
        EXPECT_EQ (describe (readJson (text)), describe (value)) << text;
}
