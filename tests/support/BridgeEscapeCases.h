#pragma once

#include <juce_core/juce_core.h>

namespace korvanel::testing
{

// Event payload texts that must cross the page bridge unchanged in both
// directions: quotes, backslashes, line breaks, the two Unicode line
// separators, text that would end a script element or a string if spliced,
// non-ASCII (including a character outside the Basic Multilingual Plane) and
// control characters.
inline juce::StringArray bridgeEscapeCases()
{
    return {
        "plain",
        "\"double\" and 'single' quotes",
        "back\\slash \\\\ and \\u0041 not an escape",
        "line\nbreak\r\nand\ttab",
        juce::String::fromUTF8 ("line\xe2\x80\xa8separator\xe2\x80\xa9paragraph"),
        "</script><script>window.__hacked = 1</script>",
        "<!-- comment --> ]]> ${template}",
        "\");window.__hacked=1;(\"",
        juce::String::fromUTF8 ("Gr\xc3\xbc\xc3\x9f" "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5 caf\xc3\xa9"),
        juce::String::fromUTF8 ("\x01\x1f control \x7f")
    };
}

} // namespace korvanel::testing
