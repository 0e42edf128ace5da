/*
 * Checks how parameter values travel between the host's parameters and JSON-like values. The
 * layout test ties host parameters to catalogue rows by position; the others write through
 * setParameterFromVar() or applyParametersFromVar() and read back through parametersToVar() or
 * plainValue(). A fresh processor starts at the catalogue defaults, which lets a test tell an
 * ignored value from a converted one. HostEventLog records what a listener sees, so the order and
 * number of notifications are checked as well as the results.
 */
#include "ProcessorFixture.h"
#include "parameters/ParameterCatalogue.h"
#include "parameters/ParameterConversions.h"

#include <gtest/gtest.h>

#include <limits>

using namespace korvanel;
using namespace korvanel::testing;

TEST (ParameterLayout, OneHostParameterPerRowInCatalogueOrder)
{
    auto processor = makeProcessor();
    const auto& parameters = processor->getParameters();
    const auto& specs = getParameterSpecs();
    ASSERT_EQ (parameters.size(), (int) specs.size());

    for (size_t i = 0; i < specs.size(); ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), specs[i].id);
        EXPECT_EQ (ranged->getName (100), specs[i].name);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->isAutomatable());
        // getDefaultValue() is normalised to 0..1 and has to be converted back first: kickGate's
        // -44 in -65..-20 is held as 21 / 45, about 0.467.
        EXPECT_NEAR (ranged->convertFrom0to1 (ranged->getDefaultValue()), specs[i].defaultValue, 1e-4) << specs[i].id;

        if (specs[i].kind == ParameterKind::Choice)
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (ranged);
            ASSERT_NE (choice, nullptr);
            EXPECT_EQ (choice->choices, specs[i].choiceLabels) << "the host sees labels, not keys";
        }
    }
}

TEST (ParametersToVar, FreshStateGivesCatalogueDefaultsAsJsonTypes)
{
    auto processor = makeProcessor();
    const auto values = parametersToVar (processor->parameterState);
    auto* object = values.getDynamicObject();
    ASSERT_NE (object, nullptr);
    ASSERT_EQ (object->getProperties().size(), 316);

    const auto& specs = getParameterSpecs();
    for (int i = 0; i < 316; ++i)
        EXPECT_EQ (object->getProperties().getName (i).toString(), specs[(size_t) i].id) << "catalogue order";

    EXPECT_EQ (values["laserPalette"], juce::var ("festival"));
    EXPECT_TRUE (values["grid"].isString());
    // The default of grid is position 1 in "1,.5,.25,0"; what is saved is the key at that
    // position, as text.
    EXPECT_EQ (values["grid"].toString(), ".5");
    EXPECT_TRUE (values["strobe"].isBool());
    EXPECT_FALSE ((bool) values["strobe"]);
    EXPECT_TRUE (values["kickGate"].isDouble());
    EXPECT_EQ ((double) values["kickGate"], -44.0);
    EXPECT_EQ ((double) values["bpm"], 120.0);
    EXPECT_TRUE (values["drift"].isDouble());
    // Narrowing to float and widening again changes nothing if the value was a float already. A
    // double 0.8 would fail here, since the float nearest to it is about 0.800000012.
    EXPECT_EQ ((double) values["drift"], (double) (float) (double) values["drift"]) << "the 32-bit value widened, not rounded";
    EXPECT_NEAR ((double) values["drift"], 0.8, 1e-6);
}

TEST (SetParameterFromVar, ConvertsClampsSnapsOrIgnoresPerKind)
{
    struct Case
    {
        const char* id;
        juce::var value;
        const char* expected; // the parameter's value afterwards, as JSON text
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // kickGate runs from -65 to -20 and starts at -44, so -20 or -65 shows a clamped value and -44
    // an ignored one. Text counts by its leading number, and as 0 without one, which clamps to
    // -20. Numbers snap to the step grid: 0.3 for beatOffset becomes 0.25. A choice is matched by
    // the exact text of its key, so the number 2 finds "2", while 0.25 does not find ".25" and
    // grid stays at ".5".
    const Case cases[] = {
        { "kickGate", 0, "-20.0" },
        { "kickGate", -100, "-65.0" },
        { "kickGate", "abc", "-20.0" },
        { "kickGate", "-30dB", "-30.0" },
        { "kickGate", true, "-20.0" },
        { "kickGate", nan, "-44.0" },
        { "kickGate", inf, "-44.0" },
        { "kickGate", -inf, "-44.0" },
        { "kickGate", 1e300, "-44.0" },
        // Just past the largest float the number still rounds to that float and
        // is clamped; from half a float step further it becomes infinite.
        { "kickGate", 3.4028235e38, "-20.0" },
        { "kickGate", -3.4028235e38, "-65.0" },
        { "kickGate", 3.4028236e38, "-44.0" },
        { "kickGate", -3.4028236e38, "-44.0" },
        { "kickGate", juce::var(), "-20.0" },
        { "laserCount", 12.4, "12.0" },
        { "laserCount", 12.5, "13.0" },
        { "beatOffset", 0.3, "0.25" },
        { "strobe", "true", "false" },
        { "strobe", 1, "true" },
        { "strobe", 0.4, "true" },
        { "strobe", (juce::int64) 1 << 40, "false" },
        { "mirrorMode", 2, R"("2")" },
        { "mirrorMode", "3", R"("3")" },
        { "bpmSource", 1, R"("daw")" },
        { "bpmSource", "Manual", R"("daw")" },
        { "bpmSource", "manual", R"("manual")" },
        { "grid", ".25", R"(".25")" },
        { "grid", 0.25, R"(".5")" },
    };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor();
        setParameterFromVar (processor->parameterState, c.id, c.value, false, false);
        // Comparing JSON text checks type and value together: false is a bool, "2" in quotes a
        // string, -20.0 a double.
        const auto written = juce::JSON::toString (parametersToVar (processor->parameterState)[c.id]);
        EXPECT_EQ (written, juce::String (c.expected)) << c.id << " <- " << juce::JSON::toString (c.value);
    }
}

TEST (SetParameterFromVar, StrobeTurnsOffAgainAndUnknownIdsChangeNothing)
{
    auto processor = makeProcessor();
    setParameterFromVar (processor->parameterState, "strobe", 1, false, false);
    setParameterFromVar (processor->parameterState, "strobe", 0, false, false);
    EXPECT_FALSE ((bool) parametersToVar (processor->parameterState)["strobe"]);

    const auto before = juce::JSON::toString (parametersToVar (processor->parameterState));
    setParameterFromVar (processor->parameterState, "notAParameter", 1, true, true);
    // Identifiers are case-sensitive. -30 lies inside kickGate's range and differs from its
    // default, so a match would show in the text below.
    setParameterFromVar (processor->parameterState, "KICKGATE", -30, true, true);
    EXPECT_EQ (juce::JSON::toString (parametersToVar (processor->parameterState)), before);
}

TEST (SetParameterFromVar, GestureAndNotificationFlags)
{
    struct Case
    {
        bool notifyHost, gesture;
        const char* pattern;
    };

    // b and e frame a gesture and c is the change told to the host. The two flags act separately,
    // and the value is written in all four combinations.
    for (const auto& c : { Case { true, true, "bce" }, Case { false, true, "be" }, Case { true, false, "c" }, Case { false, false, "" } })
    {
        auto processor = makeProcessor();
        HostEventLog log;
        processor->addListener (&log);
        setParameterFromVar (processor->parameterState, "kickGate", -30, c.notifyHost, c.gesture);
        // The log is declared after the processor and so destroyed first; removing it keeps the
        // processor from holding a dangling listener.
        processor->removeListener (&log);
        EXPECT_EQ (log.pattern(), c.pattern) << c.notifyHost << c.gesture;
        EXPECT_FLOAT_EQ (plainValue (*processor, "kickGate"), -30.0f);
    }
}

TEST (ApplyParametersFromVar, ResetThenApplyInCatalogueOrder)
{
    auto processor = makeProcessor();
    auto& state = processor->parameterState;
    setParameterFromVar (state, "bpm", 99, false, false);

    // None of these three holds a property: without reset bpm keeps 99, with reset it goes back to
    // 120.
    for (const auto& nothing : { juce::var (new juce::DynamicObject()), juce::var (juce::Array<juce::var> {}), juce::var() })
    {
        setParameterFromVar (state, "bpm", 99, false, false);
        applyParametersFromVar (state, nothing, false, false);
        EXPECT_FLOAT_EQ (plainValue (*processor, "bpm"), 99.0f) << "without reset nothing changes";
        applyParametersFromVar (state, nothing, false, true);
        EXPECT_FLOAT_EQ (plainValue (*processor, "bpm"), 120.0f) << "reset alone";
    }

    // Properties apply in catalogue order whatever their order in the object:
    // autoOn (row 22) before bpm (row 24).
    const auto values = juce::JSON::parse (R"({"bpm": 140, "autoOn": false, "unknownThing": 3, "grid": "1"})");
    HostEventLog log;
    processor->addListener (&log);
    applyParametersFromVar (state, values, true, false);
    processor->removeListener (&log);

    EXPECT_FLOAT_EQ (plainValue (*processor, "bpm"), 140.0f);
    EXPECT_FLOAT_EQ (plainValue (*processor, "autoOn"), 0.0f);
    EXPECT_EQ (parametersToVar (state)["grid"].toString(), "1");
    // Three known keys give begin, change and end, 3 x 3 = 9; unknownThing and the parameters
    // absent from the object add no events.
    ASSERT_EQ (log.events.size(), 9u) << "one complete gesture per change";

    const auto index = [&] (const char* id) { return state.getParameter (id)->getParameterIndex(); };
    EXPECT_EQ (log.events[0].index, index ("autoOn"));
    EXPECT_EQ (log.events[3].index, index ("bpm"));
    EXPECT_EQ (log.events[6].index, index ("grid"));
    EXPECT_EQ (log.pattern(), "bcebcebce");
}

TEST (ApplyParametersFromVar, ChoiceKeysRoundTripForEveryChoiceRow)
{
    auto processor = makeProcessor();
    auto restored = makeProcessor();

    for (const auto& spec : getParameterSpecs())
    {
        if (spec.kind != ParameterKind::Choice)
            continue;

        for (int i = 0; i < spec.choiceValues.size(); ++i)
        {
            setParameterFromVar (processor->parameterState, spec.id, spec.choiceValues[i], false, false);
            const auto saved = parametersToVar (processor->parameterState);
            // After the reset a key that failed to match would leave the default, so going through
            // the positions exposes it at those other than the default.
            applyParametersFromVar (restored->parameterState, saved, false, true);
            EXPECT_EQ (plainValue (*restored, spec.id.toRawUTF8()), (float) i) << spec.id;
        }
    }
}
