/*
 * Pins down the text that toJsonText and toIndentedJsonText make from a juce::var. The compact
 * form is compared with literal strings, then fed back through JUCE's parser to show that text and
 * numbers survive the round trip. One test takes a real "host" event from a headless editor and
 * serialises it before and after the global locale changes. That locale is state shared by the
 * whole process, so it is swapped through a scope object that puts it back.
 */
#include "EditorFixture.h"
#include "parameters/JsonText.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <sstream>

using namespace korvanel;
using namespace korvanel::testing;

namespace
{
// A locale that writes numbers the way a German-speaking host's would.
struct DecimalComma : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The grouping string holds sizes as byte values, so "\3" is the number three and not the
    // digit: 1234 is written as 1.234.
    std::string do_grouping() const override { return "\3"; }
};

// std::locale::global returns the locale it replaces, so one call both installs the new one and
// saves the old. Restoring in the destructor also covers the early return of a failed ASSERT;
// otherwise later tests would run with decimal commas.
struct ScopedGlobalLocale
{
    explicit ScopedGlobalLocale (const std::locale& locale) : previous (std::locale::global (locale)) {}
    ~ScopedGlobalLocale() { std::locale::global (previous); }
    std::locale previous;
};
} // namespace

TEST (JsonText, WritesCompactJsonForEveryKindOfValue)
{
    auto* object = new juce::DynamicObject();
    // "z" goes in before "a" because the expected text keeps insertion order; sorted keys would
    // fail the case.
    object->setProperty ("z", 1);
    object->setProperty ("a", juce::Array<juce::var> { 0.25, "x", juce::var() });

    struct Case
    {
        juce::var value;
        const char* json;
    };

    // The less obvious rows: 0.1f widened to double needs 17 digits to read back exactly,
    // 9007199254740993 is 2^53 + 1 and would lose its last digit if it passed through a double,
    // and U+2028 is escaped while other non-ASCII text stays raw UTF-8.
    const Case cases[] = {
        { 0.5, "0.5" },
        { -44.0, "-44" },
        { 1.0e-7, "1e-07" },
        { 1234567.125, "1234567.125" },
        { (double) 0.1f, "0.10000000149011612" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
        { 120, "120" },
        { (juce::int64) 9007199254740993, "9007199254740993" },
        { true, "true" },
        { false, "false" },
        { juce::var(), "null" },
        { juce::var::undefined(), "null" },
        { juce::String ("q\"b\\s/\n\r\t\b\f\x01"), R"("q\"b\\s/\n\r\t\b\f\u0001")" },
        { juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80")), "\"\xc3\xa9\\u2028\xf0\x9f\x98\x80\"" },
        { juce::var (object), R"({"z":1,"a":[0.25,"x",null]})" },
        { juce::var (new juce::DynamicObject()), "{}" },
        { juce::Array<juce::var> {}, "[]" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (toJsonText (c.value), juce::String (juce::CharPointer_UTF8 (c.json))) << c.json;
}

TEST (JsonText, TextOutsideAsciiSurvivesJucesParser)
{
    // Accents, a line separator and a character beyond the first plane, as a
    // file name or a text setting may hold them.
    const juce::String text (juce::CharPointer_UTF8 ("caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80.png"));
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", text);
    const auto parsed = juce::JSON::parse (toJsonText (juce::var (object)));
    EXPECT_EQ (parsed["name"].toString(), text);
}

TEST (JsonText, NumbersIgnoreTheProcessLocale)
{
    HeadlessEditor page;
    page.processor->bpm = 123.5;
    page.processor->kickDetector.kickLevelDb = -12.25f;
    page.tick();
    const auto host = page.lastEvent ("host");
    // Taken while the original locale is still in force, so any later difference can come only
    // from the locale.
    const auto expected = toJsonText (host);

    ScopedGlobalLocale comma (std::locale (std::locale::classic(), new DecimalComma));
    // A stream picks up the global locale when it is constructed, so it has to be created after
    // the swap. Without this check the test could pass with no comma locale active.
    std::ostringstream localeCheck;
    localeCheck << 1234.5;
    ASSERT_EQ (localeCheck.str(), "1.234,5") << "the test's locale is in force";

    const auto text = toJsonText (host);
    EXPECT_EQ (text, expected);
    EXPECT_TRUE (text.contains ("\"bpm\":123.5,"));
    EXPECT_TRUE (text.contains ("\"kickLevelDb\":-12.25,"));

    // What the page receives parses back to the same values.
    const auto parsed = juce::JSON::parse (text);
    EXPECT_EQ ((double) parsed["bpm"], 123.5);
    EXPECT_EQ ((double) parsed["parameters"]["drift"], (double) host["parameters"]["drift"]);
    EXPECT_EQ (parsed["spectrum"].size(), 48);
    EXPECT_EQ (toJsonText (parsed), text);
}

TEST (JsonText, IndentedTextFollowsJucesLayoutWithAtMostTheGivenDecimals)
{
    struct Case
    {
        double number;
        const char* text;
    };

    // At most 15 decimals are kept by default, so 0.1234567890123456789 ends in ...346. Whole
    // numbers keep a ".0", and 1.0e7 already takes the exponent form.
    const Case numbers[] = {
        { 364.0, "364.0" },
        { -43.0, "-43.0" },
        { 0.0, "0.0" },
        { 1.25, "1.25" },
        { (double) 0.035f, "0.035000000149012" },
        { 0.1234567890123456789, "0.123456789012346" },
        { 12345.678901234567, "12345.67890123457" },
        { 1.0e7, "1.0e7" },
        { 12345678901.0, "1.2345678901e10" },
        { 1.234567890123456e-6, "1.234567890123456e-6" },
        { -3.7e-27, "-3.7e-27" },
    };

    for (const auto& c : numbers)
        EXPECT_EQ (toIndentedJsonText (c.number), c.text) << c.text;

    EXPECT_EQ (toIndentedJsonText (0.123456789, 4), "0.1235");

    auto* inner = new juce::DynamicObject();
    inner->setProperty ("on", true);
    inner->setProperty ("key", "a\"b");
    auto* object = new juce::DynamicObject();
    object->setProperty ("version", 1);
    object->setProperty ("values", inner);
    object->setProperty ("list", juce::Array<juce::var> { 1, "x" });
    object->setProperty ("none", juce::Array<juce::var> {});
    object->setProperty ("empty", new juce::DynamicObject());

    // Each level indents by two spaces. An empty array stays on one line, but an empty object
    // still puts its closing brace on a line of its own.
    EXPECT_EQ (toIndentedJsonText (juce::var (object)),
               "{\n"
               "  \"version\": 1,\n"
               "  \"values\": {\n"
               "    \"on\": true,\n"
               "    \"key\": \"a\\\"b\"\n"
               "  },\n"
               "  \"list\": [\n"
               "    1,\n"
               "    \"x\"\n"
               "  ],\n"
               "  \"none\": [],\n"
               "  \"empty\": {\n"
               "  }\n"
               "}");
}
