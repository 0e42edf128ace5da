/*
 * Checks the text that passes between native code and the web page, in both directions. Round-trip
 * tests send values through a writer and read them back with JUCE's parser, so the input itself is
 * the expected result. Table tests compare exact text instead, which also pins number formats,
 * property order and escapes. The escape cases come from a shared list used by both the JSON and
 * the script literal tests.
 */
#include "editor/BridgeScript.h"
#include "BridgeEscapeCases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

using namespace korvanel::bridge;

// Reads any JSON value (JUCE's parser takes only arrays and objects at the
// top, so the value is wrapped in one).
juce::var parse (const std::string& json)
{
    juce::var result;
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (("[" + json + "]").c_str()), result);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE (parsed.wasOk()) << json << ": " << parsed.getErrorMessage();
    return result[0];
}

// Properties keep the order they are listed in, which the exact text comparisons below depend on.
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* result = new juce::DynamicObject();
    for (auto& [key, value] : properties)
        result->setProperty (key, value);
    return juce::var (result);
}

TEST (BridgeScript, JsonCarriesEveryEscapeCaseUnchanged)
{
    for (const auto& text : korvanel::testing::bridgeEscapeCases())
    {
        const auto json = toJson (object ({ { "value", text }, { "list", juce::Array<juce::var> { text } } }));

        // Without the cast, UTF-8 bytes such as 0xe2 would be negative where char is signed, and
        // would fail the comparison.
        for (char c : json)
            EXPECT_GE ((unsigned char) c, 0x20u) << "raw control character in " << json;

        const auto back = parse (json);
        EXPECT_EQ (back["value"].toString(), text);
        EXPECT_EQ (back["list"][0].toString(), text);
    }
}

TEST (BridgeScript, JsonWritesValuesJsonCanHold)
{
    struct Row { juce::var value; std::string json; };
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: a writer that went through double
    // would print a neighbouring number. NaN and infinity have no JSON notation, so null is
    // expected for them.
    const Row rows[] = {
        { juce::var(), "null" },
        { juce::var::undefined(), "null" },
        { true, "true" },
        { 0, "0" },
        { -7, "-7" },
        { (juce::int64) 9007199254740993LL, "9007199254740993" },
        { 0.1, "0.1" },
        { 120.0, "120" },
        { -2.5e-300, "-2.5e-300" },
        { std::numeric_limits<double>::quiet_NaN(), "null" },
        { std::numeric_limits<double>::infinity(), "null" },
        { juce::Array<juce::var> {}, "[]" },
        { juce::var (new juce::DynamicObject()), "{}" },
        { object ({ { "a", 1 }, { "b\"", juce::Array<juce::var> { 1, "x" } } }), R"({"a":1,"b\"":[1,"x"]})" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (toJson (row.value), row.json);
}

TEST (BridgeScript, DoublesReadBackExactly)
{
    // Compared without a tolerance: a writer that rounds 1.0 / 3.0 to too few digits gives back a
    // different double and fails.
    for (double value : { 0.1, 1.0 / 3.0, 123456.789, 1e-7, 6.02214076e23, -0.0001 })
        EXPECT_EQ ((double) parse (toJson (value)), value);
}

TEST (BridgeScript, ScriptLiteralsReadBackAndNeverBreakOutOfTheirString)
{
    for (const auto& text : korvanel::testing::bridgeEscapeCases())
    {
        const auto literal = toScriptStringLiteral (text.toStdString());

        // ASSERT ends the test here, since front() and back() on an empty string are undefined.
        ASSERT_GE (literal.size(), 2u);
        EXPECT_EQ (literal.front(), '"');
        EXPECT_EQ (literal.back(), '"');
        // Angle brackets must be escaped too, so that a closing script tag inside the text cannot
        // end the surrounding script element.
        EXPECT_EQ (literal.find_first_of ("\n\r<>"), std::string::npos) << literal;
        // The UTF-8 bytes of U+2028 and, below, U+2029, which older JavaScript engines treat as
        // line ends inside a string literal.
        EXPECT_EQ (literal.find ("\xe2\x80\xa8"), std::string::npos) << literal;
        EXPECT_EQ (literal.find ("\xe2\x80\xa9"), std::string::npos) << literal;

        // Every quote inside is escaped, so the literal ends only at its end.
        for (size_t i = 1; i + 1 < literal.size(); ++i)
        {
            // A backslash takes the next character with it. In \" the quote is skipped as escaped;
            // in \\" the two backslashes form a pair, and the quote after them is caught as bare.
            if (literal[i] == '\\')
                ++i;
            else
                EXPECT_NE (literal[i], '"') << literal;
        }

        // A JSON string literal and a script string literal read the same.
        EXPECT_EQ (parse (literal).toString(), text);
    }
}

TEST (BridgeScript, EventScriptPassesNameAndPayloadAsLiterals)
{
    // The payload is encoded twice, first as JSON and then as a string literal, hence the \"
    // around bpm. The leading && makes the script do nothing on a page without window.__JUCE__.
    EXPECT_EQ (makeEventScript ("host", object ({ { "bpm", 120.5 } })),
               R"(window.__JUCE__&&window.__JUCE__.backend.emitByBackend("host","{\"bpm\":120.5}");)");

    const auto hostile = makeEventScript ("\");alert(1);//", juce::String::fromUTF8 ("</script>\xe2\x80\xa8"));
    // The payload's JSON already escapes the line separator; the literal then
    // escapes that backslash, and JSON.parse gives the character back.
    EXPECT_EQ (hostile, R"(window.__JUCE__&&window.__JUCE__.backend.emitByBackend("\");alert(1);//","\"\u003c/script\u003e\\u2028\"");)");
}

TEST (BridgeScript, PageEventsAreJsonObjectsWithATextName)
{
    struct Row
    {
        std::string text;
        bool ok;
        const char* eventId;
        const char* payload; // as compact JSON
    };

    // Member order is free and a missing payload reads as null. Refused are an eventId that is a
    // number, an array at the top, 300 nested arrays (well formed, but too deep), a lone UTF-8
    // lead byte, and an object whose last brace is missing.
    const Row rows[] = {
        { R"({"eventId":"command","payload":{"type":"uiReady","seq":[1,"2"]}})", true, "command", R"({"type":"uiReady","seq":[1,"2"]})" },
        { R"({"payload":7,"eventId":"x"})", true, "x", "7" },
        { R"({"eventId":"command"})", true, "command", "null" },
        { R"({"eventId":3,"payload":{}})", false, "", "" },
        { R"(["command",{}])", false, "", "" },
        { R"({"eventId":"command","payload":{"type":"state","data":)" + std::string (300, '[') + std::string (300, ']') + "}}", false, "", "" },
        { "{\"eventId\":\"command\",\"payload\":\"\xc3\"}", false, "", "" },
        { R"({"eventId":"command","payload":{"type":"x"})", false, "", "" },
    };

    for (const auto& row : rows)
    {
        PageEvent event;
        const auto read = readPageEvent (row.text.data(), row.text.size(), event);
        // The text is cut to 80 bytes so that the deeply nested row does not flood a failure
        // message.
        EXPECT_EQ (read.wasOk(), row.ok) << row.text.substr (0, 80) << ": " << read.getErrorMessage();

        if (row.ok)
        {
            // Checked for accepted rows only; the empty strings in refused rows are placeholders
            // and say nothing about what the event holds after a failure.
            EXPECT_EQ (event.eventId, row.eventId);
            EXPECT_EQ (toJson (event.payload), row.payload);
        }
    }
}

} // namespace
