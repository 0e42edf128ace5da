/*
 * Pins the shared table of parameter rows that getParameterSpecs() hands out. One pass counts the
 * rows per kind, another checks rules that hold across rows, a third compares chosen rows, found
 * through row(), with literal values, and the last collects the switches that start on. The tests
 * read the same table and change nothing, so their order does not matter. Adding, removing or
 * retyping a row means updating the counts here along with the table.
 */
#include "parameters/ParameterCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace korvanel;

namespace
{
// Linear search by identifier, returning a reference into the shared table, not a copy. An unknown
// identifier throws, which GoogleTest reports as a failure of the calling test instead of letting
// it go on with a wrong row.
const ParameterSpec& row (const char* id)
{
    for (const auto& spec : getParameterSpecs())
        if (spec.id == id)
            return spec;

    throw std::runtime_error (std::string ("no row ") + id);
}
} // namespace

TEST (ParameterCatalogue, HasTheRowsOfEachKindInOneSharedTable)
{
    const auto& specs = getParameterSpecs();
    ASSERT_EQ (specs.size(), 316u);
    // Two calls must give the same address: references such as the one row() returns depend on the
    // table outliving the call.
    EXPECT_EQ (&specs, &getParameterSpecs());
    EXPECT_EQ (specs.front().id, "logoVertical");
    EXPECT_EQ (specs.back().id, "granuleSwirl");

    int floats = 0, bools = 0, choices = 0;

    for (const auto& spec : specs)
    {
        floats += spec.kind == ParameterKind::Float;
        bools += spec.kind == ParameterKind::Bool;
        choices += spec.kind == ParameterKind::Choice;
    }

    EXPECT_EQ (floats, 207);
    EXPECT_EQ (bools, 48);
    EXPECT_EQ (choices, 61);
}

TEST (ParameterCatalogue, RowsKeepTheirInvariants)
{
    std::set<juce::String> ids;
    int customHue = 0;

    for (const auto& spec : getParameterSpecs())
    {
        SCOPED_TRACE (spec.id.toStdString());
        // insert() reports false in second when the identifier is already in the set, which
        // catches duplicates without another loop.
        EXPECT_TRUE (ids.insert (spec.id).second) << "duplicate identifier";
        EXPECT_GE (spec.id.length(), 3);
        EXPECT_LE (spec.id.length(), 15);
        EXPECT_TRUE (juce::CharacterFunctions::isLowerCase (spec.id[0]));
        EXPECT_TRUE (spec.id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
        EXPECT_LE (spec.name.length(), 39);
        customHue += spec.name == "Custom hue";

        switch (spec.kind)
        {
            case ParameterKind::Float:
            {
                EXPECT_LT (spec.min, spec.max);
                EXPECT_GE (spec.defaultValue, spec.min);
                EXPECT_LE (spec.defaultValue, spec.max);
                // Counts steps from the minimum, not from zero: kickReleaseMs gives (250 - 80) / 5
                // = 34. The tolerance is there because a step such as 0.1 has no exact binary
                // form.
                const double steps = (spec.defaultValue - spec.min) / spec.step;
                EXPECT_NEAR (steps, std::round (steps), 1e-3) << "default off the step grid";
                EXPECT_TRUE (spec.choiceValues.isEmpty());
                break;
            }
            case ParameterKind::Bool:
                EXPECT_EQ (spec.min, 0.0f);
                EXPECT_EQ (spec.max, 1.0f);
                EXPECT_EQ (spec.step, 1.0f);
                EXPECT_TRUE (spec.defaultValue == 0.0f || spec.defaultValue == 1.0f);
                break;
            case ParameterKind::Choice:
                EXPECT_GE (spec.choiceValues.size(), 2);
                EXPECT_LE (spec.choiceValues.size(), 14);
                EXPECT_EQ (spec.choiceValues.size(), spec.choiceLabels.size());
                // A choice is stored as a position in its list, so ten keys give a maximum of 9,
                // and the default must be a whole number below the size.
                EXPECT_EQ (spec.max, (float) spec.choiceValues.size() - 1.0f);
                EXPECT_EQ (spec.defaultValue, std::floor (spec.defaultValue));
                EXPECT_LT (spec.defaultValue, (float) spec.choiceValues.size());
                break;
        }
    }

    EXPECT_EQ (customHue, 5);
}

TEST (ParameterCatalogue, SampleRows)
{
    struct Expected
    {
        const char* id;
        ParameterKind kind;
        float min, max, step, defaultValue;
    };

    const Expected table[] = {
        { "s3Cubes", ParameterKind::Float, 4, 80, 1, 28 },
        { "s3P1Part", ParameterKind::Float, 0, 400, 1, 0 },
        { "kickGapMs", ParameterKind::Float, 50, 600, 1, 140 },
        { "kickReleaseMs", ParameterKind::Float, 80, 1000, 5, 250 },
        { "subGate", ParameterKind::Float, -65, -20, 1, -43 },
        { "kickGate", ParameterKind::Float, -65, -20, 1, -44 },
        { "highGate", ParameterKind::Float, -90, -25, 1, -62 },
        { "beatOffset", ParameterKind::Float, -1024, 1024, 0.25f, 0 },
        { "strobe", ParameterKind::Bool, 0, 1, 1, 0 },
        { "specLine", ParameterKind::Bool, 0, 1, 1, 1 },
        { "laserPalette", ParameterKind::Choice, 0, 9, 1, 7 },
        { "s3BgBlend", ParameterKind::Choice, 0, 3, 1, 2 },
        { "logoHorizontal", ParameterKind::Choice, 0, 2, 1, 2 },
    };

    for (const auto& expected : table)
    {
        SCOPED_TRACE (expected.id);
        const auto& spec = row (expected.id);
        EXPECT_EQ (spec.kind, expected.kind);
        EXPECT_FLOAT_EQ (spec.min, expected.min);
        EXPECT_FLOAT_EQ (spec.max, expected.max);
        EXPECT_FLOAT_EQ (spec.step, expected.step);
        EXPECT_FLOAT_EQ (spec.defaultValue, expected.defaultValue);
    }

    EXPECT_EQ (row ("laserPalette").choiceValues[7], "festival");
    EXPECT_EQ (row ("s3BgBlend").choiceValues[2], "screen");
    EXPECT_EQ (row ("grid").choiceValues.joinIntoString (","), "1,.5,.25,0");
    // The default is a position, not a key: 1 selects the second key, ".5".
    EXPECT_EQ (row ("grid").defaultValue, 1.0f);
    // juce::String takes a plain char pointer as ASCII, so the two bytes of the degree sign have
    // to go through CharPointer_UTF8.
    EXPECT_EQ (row ("s3Yaw").name, juce::String (juce::CharPointer_UTF8 ("Model rotation (\xc2\xb0)")));
}

TEST (ParameterCatalogue, BoolsThatDefaultToOn)
{
    std::set<juce::String> on;

    for (const auto& spec : getParameterSpecs())
        if (spec.kind == ParameterKind::Bool && spec.defaultValue == 1.0f)
            on.insert (spec.id);

    const std::set<juce::String> expected { "slicesOn", "swirlOn", "highOn", "autoOn", "colors", "shapes",
                                            "granuleAudio", "driftOn", "kickZoomOn", "blurOn", "liquidOn",
                                            "rgbOn", "mirrorOn", "bgFxOn", "specLine" };
    int scenes = 0;

    for (const auto& id : on)
    {
        if (id.startsWith ("scene"))
            ++scenes;
        else
            EXPECT_TRUE (expected.count (id)) << id;
    }

    EXPECT_EQ (scenes, 12);
    // With 12 scenes counted and the other switches all found in expected, a total of 15 + 12 = 27
    // leaves no room for a listed name to be missing.
    EXPECT_EQ (on.size(), expected.size() + 12);
}
