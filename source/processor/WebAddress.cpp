/*
 * Tests the scheme prefix first, then scans the whole text for characters up to 0x20 and for 0x7f.
 */
#include "WebAddress.h"

namespace korvanel
{

bool isHttpAddress (const juce::String& text)
{
    if (! (text.startsWithIgnoreCase ("https://") || text.startsWithIgnoreCase ("http://")))
        return false;

    for (auto c : text)
        if (c <= ' ' || c == 0x7f)
            return false;

    return true;
}

} // namespace korvanel
