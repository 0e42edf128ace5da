/*
 * Splices the text of a script file into the page's bytes. The check and the insertion share one
 * lookup of the file's name, so both follow the same conditions.
 */
#include "TestPageScript.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <string_view>

namespace korvanel
{

#if KORVANEL_TEST_HOOKS

namespace
{
juce::String testPageScriptName()
{
    const auto name = juce::SystemStats::getEnvironmentVariable ("KORVANEL_TEST_PAGE_SCRIPT", {});
    // A relative name or a missing file counts as no script.
    return name.isNotEmpty() && juce::File::isAbsolutePath (name) && juce::File (name).existsAsFile() ? name : juce::String();
}
} // namespace

bool testPageScriptWanted()
{
    return testPageScriptName().isNotEmpty();
}

void addTestPageScript (std::vector<std::byte>& page)
{
    const auto name = testPageScriptName();

    if (name.isEmpty())
        return;

    const auto script = "<script>\n" + juce::File (name).loadFileAsString() + "\n</script>\n";
    const auto text = script.toStdString();
    const std::string_view bodyEnd ("</body>");

    // After everything the page runs at start-up, before the end of its body.
    auto at = std::search (page.begin(), page.end(), bodyEnd.begin(), bodyEnd.end(),
                           [] (std::byte b, char c) { return b == (std::byte) c; });
    const auto* first = reinterpret_cast<const std::byte*> (text.data());
    // The place is the first "</body>"; for a page without one the search gives the end, so the
    // script is appended there.
    page.insert (at, first, first + text.size());
}

#else

bool testPageScriptWanted() { return false; }

void addTestPageScript (std::vector<std::byte>&) {}

#endif

} // namespace korvanel
