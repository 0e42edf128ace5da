/*
 * Takes its two sides from a text table and a JSON array that are paired by position, so row i
 * must describe preset i. One HeadlessEditor serves the whole loop and gets each preset as an
 * applyPreset command; the parameterSnapshot it sends back is compared with a new processor on
 * which just the row's changes were set. Because the editor is shared, a value left over from the
 * preceding preset shows up as a mismatch.
 */
#include "EditorFixture.h"
#include "parameters/ParameterCatalogue.h"
#include "parameters/ParameterConversions.h"

#include <gtest/gtest.h>

using namespace korvanel;
using namespace korvanel::testing;

// The factory presets as the page carries them, applied by the real command
// handler one after another, against the table of the values in which each
// departs from the defaults (support/factory-preset-table.txt).
namespace
{
struct TableRow
{
    juce::String name;
    // With false the keys are case-sensitive, so an identifier must be spelled exactly like
    // spec.id.
    juce::StringPairArray changes { false }; // identifier to value as the table writes it
};

// A line such as "A": drift 0.3, strobe on. gives the name A and the changes drift to 0.3 and
// strobe to on.
std::vector<TableRow> readTable()
{
    std::vector<TableRow> rows;
    juce::StringArray lines;
    lines.addLines (juce::File (KORVANEL_FACTORY_PRESET_TABLE).loadFileAsString());
    lines.removeEmptyStrings();

    for (const auto& line : lines)
    {
        TableRow row;
        row.name = line.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);

        // Commas separate the items and the first space ends the identifier, so a value may
        // contain spaces but no comma. Dots are trimmed at the end of the line only, which keeps
        // decimal points.
        for (const auto& item : juce::StringArray::fromTokens (line.fromFirstOccurrenceOf ("\": ", false, false).trimCharactersAtEnd ("."), ",", {}))
            row.changes.set (item.trim().upToFirstOccurrenceOf (" ", false, false), item.trim().fromFirstOccurrenceOf (" ", false, false));

        rows.push_back (row);
    }

    return rows;
}

juce::var tableValue (const ParameterSpec& spec, const juce::String& text)
{
    if (spec.kind == ParameterKind::Bool)
        return text == "on";

    if (spec.kind == ParameterKind::Choice)
        return text;

    return text.getDoubleValue();
}
} // namespace

TEST (FactoryPresets, EachAppliesExactlyTheTableValuesOverTheDefaults)
{
    const auto table = readTable();
    const auto presets = juce::JSON::parse (juce::File (KORVANEL_FACTORY_PRESETS_JSON));
    // The loop indexes both sources from 0 to 21, so a wrong size has to end the test here.
    ASSERT_EQ (table.size(), 22u);
    ASSERT_EQ (presets.size(), 22);

    const auto& specs = getParameterSpecs();
    HeadlessEditor page;

    for (int i = 0; i < 22; ++i)
    {
        const auto& preset = presets[i];
        const auto& row = table[(size_t) i];
        const auto where = juce::String (i) + " " + row.name;

        EXPECT_EQ (preset["name"].toString(), row.name) << where;
        EXPECT_EQ (preset["product"].toString(), "korvanel-preset") << where;
        EXPECT_TRUE (preset["version"].isInt() && (int) preset["version"] == 1) << where;
        EXPECT_FALSE (preset.hasProperty ("mediaPaths")) << where;

        const auto& parameters = preset["parameters"];
        const auto named = parameters.getDynamicObject()->getProperties().size();
        EXPECT_GE (named, 50) << where;
        EXPECT_LE (named, 79) << where;
        EXPECT_TRUE (parameters["strobe"].isBool() && ! (bool) parameters["strobe"]) << where;

        for (const auto& property : parameters.getDynamicObject()->getProperties())
            EXPECT_TRUE (std::any_of (specs.begin(), specs.end(), [&] (const ParameterSpec& s) { return s.id == property.name.toString(); }))
                << where << ": " << property.name.toString();

        // Applied on top of the previous preset: every preset starts from the defaults.
        page.events.clear();
        auto* command = new juce::DynamicObject();
        command->setProperty ("type", "applyPreset");
        command->setProperty ("parameters", parameters);
        page.editor->handleCommand (juce::var (command));
        // The events were cleared before the command, so the preceding preset's snapshot cannot be
        // picked up here.
        const auto snapshot = page.lastEvent ("parameterSnapshot");

        auto expected = makeProcessor();

        for (const auto& spec : specs)
            if (row.changes.containsKey (spec.id))
                setParameterFromVar (expected->parameterState, spec.id, tableValue (spec, row.changes[spec.id]), false, false);

        // The loop above passes over keys that match no spec. Five changes with one misspelled
        // would count 5 against 4 here.
        EXPECT_EQ (row.changes.size(), (int) std::count_if (specs.begin(), specs.end(), [&] (const ParameterSpec& s) { return row.changes.containsKey (s.id); }))
            << where << ": the table names an unknown parameter";

        const auto want = parametersToVar (expected->parameterState);

        for (const auto& spec : specs)
        {
            const auto id = spec.id.toRawUTF8();
            // Comparing JSON text makes types count too: true and 1 differ.
            EXPECT_EQ (juce::JSON::toString (snapshot[id], true), juce::JSON::toString (want[id], true)) << where << ": " << id;
        }
    }
}
