/*
 * Sends JSON commands to an editor without a window and checks three effects: the events that go
 * back to the page, the changes and gestures the host hears of, and the state left in the
 * processor. Tests about the host attach a HostEventLog to the processor and compare its pattern,
 * in which b is the begin of a gesture, c a value change and e the end of a gesture. Table cases
 * mostly get a new HeadlessEditor each, so nothing carries over. The media table keeps one page
 * throughout, because its steps build on the slot state left by earlier ones.
 */
#include "EditorFixture.h"
#include "parameters/ParameterConversions.h"

#include <gtest/gtest.h>

using namespace korvanel;
using namespace korvanel::testing;

namespace
{
// One string holds both the number and the order of the events: none gives "", and a doubled
// answer would read "chunkAck,chunkAck".
std::string joined (const std::vector<juce::String>& names)
{
    juce::StringArray parts;

    for (const auto& name : names)
        parts.add (name);

    return parts.joinIntoString (",").toStdString();
}
} // namespace

TEST (EditorCommands, AnswersFollowTheTypeExactly)
{
    struct Case
    {
        const char* json;
        const char* answers;
    };

    // The payload does not decide whether there is an answer: applyPreset sends a snapshot even
    // when its parameters are 5 or absent, and mediaEnd is acknowledged without a seq. A command
    // that is not an object with a known type string stays silent.
    const Case cases[] = {
        { R"({"type":"resetKickCounter"})", "" },
        { R"({"type":"resetKickSettings"})", "parameterSnapshot" },
        { R"({"type":"parameterSet","id":"kickGate","value":-30})", "" },
        { R"({"type":"parameterGesture","id":"kickGate","begin":true})", "" },
        { R"({"type":"resetParameters"})", "parameterSnapshot" },
        { R"({"type":"applyPreset","parameters":{"bpm":90}})", "parameterSnapshot" },
        { R"({"type":"applyPreset","parameters":5})", "parameterSnapshot" },
        { R"({"type":"applyPreset"})", "parameterSnapshot" },
        { R"({"type":"uiReady"})", "" },
        { R"({"type":"restoreAck"})", "" },
        { R"({"type":"mediaAck"})", "" },
        { R"({"type":"mediaClear","slot":"bg"})", "" },
        { R"({"type":"cancelExport","message":""})", "" },
        // Every acknowledged type gets exactly one answer, whatever happened.
        { R"({"type":"mediaBegin","seq":1,"slot":"bg","size":0})", "chunkAck" },
        { R"({"type":"mediaChunk","seq":2,"slot":"bg","data":"!!"})", "chunkAck" },
        { R"({"type":"mediaEnd","seq":3})", "chunkAck" },
        { R"({"type":"videoChunk","seq":4,"seg":0,"data":""})", "chunkAck" },
        { R"({"type":"segmentEnd","seq":5,"seg":0,"frames":0,"bytes":0})", "chunkAck" },
        { R"({"type":"mediaEnd"})", "chunkAck" },
        // Types are compared exactly and case-sensitively; the rest is ignored.
        { R"({"type":"ResetParameters"})", "" },
        { R"({"type":"resetparameters"})", "" },
        { R"({"type":"MEDIABEGIN","seq":1})", "" },
        { R"({"type":" resetParameters"})", "" },
        { R"({"type":"launchEverything"})", "" },
        { R"({"type":""})", "" },
        { R"({"type":5})", "" },
        { R"({})", "" },
        { R"("resetParameters")", "" },
        { R"([{"type":"resetParameters"}])", "" },
        { R"(null)", "" },
    };

    for (const auto& c : cases)
    {
        // A new editor for each case keeps an open transfer or gesture from changing the next
        // answer, and page.names() then holds the events of this one command.
        HeadlessEditor page;
        page.command (c.json);
        EXPECT_EQ (joined (page.names()), c.answers) << c.json;
    }
}

TEST (EditorCommands, ChunkAckEchoesSeqUnchangedWithOkAndMessage)
{
    // seq may be any JSON value, not just a counter. The last one is 2^53 + 1, the first whole
    // number a double cannot hold, so an echo that went through a double would come back as
    // 9007199254740992.
    const char* seqs[] = { "7", "\"abc\"", "2.5", "{\"n\":1}", "-1", "9007199254740993" };

    for (const auto* seq : seqs)
    {
        HeadlessEditor page;
        page.command (juce::String (R"({"type":"mediaEnd","slot":"bg","seq":)") + seq + "}");
        ASSERT_EQ (page.events.size(), 1u) << seq;

        const auto& ack = page.events[0].value;
        EXPECT_EQ (keysOf (ack).joinIntoString (","), "seq,ok,message");
        // seq is parsed as an element of an array because a bare number or string is not accepted
        // as a document by every JSON parser. Both sides then go through the same printer, so
        // differences in number format cannot matter.
        EXPECT_EQ (juce::JSON::toString (ack["seq"], true), juce::JSON::toString (juce::JSON::parse (juce::String ("[") + seq + "]")[0], true)) << seq;
        EXPECT_TRUE (ack["ok"].isBool());
        EXPECT_TRUE (ack["message"].isString());
    }

    HeadlessEditor page;
    page.command (R"({"type":"segmentEnd"})");
    ASSERT_EQ (page.events.size(), 1u);
    // Checked separately from the value, since reading a property that does not exist also gives
    // void.
    EXPECT_TRUE (page.events[0].value.hasProperty ("seq"));
    EXPECT_TRUE (page.events[0].value["seq"].isVoid()) << "a missing seq is echoed as null";
}

TEST (EditorCommands, ResetKickCounterZeroesSerialAndRaisesEpoch)
{
    HeadlessEditor page;
    auto& kick = page.processor->kickDetector;
    // Both start away from 0 so that the two effects can be told apart: the serial goes from 5 to
    // 0, while the epoch goes on from 2 to 3 instead of being cleared.
    kick.kickSerial = 5;
    kick.kickEpoch = 2;

    page.command (R"({"type":"resetKickCounter"})");

    EXPECT_EQ (kick.kickSerial.load(), 0);
    EXPECT_EQ (kick.kickEpoch.load(), 3);
    EXPECT_TRUE (page.events.empty());
}

TEST (EditorCommands, ResetKickSettingsRestoresOnlyTheEightKickParameters)
{
    HeadlessEditor page;
    auto& state = page.processor->parameterState;
    const char* kickIds[] = { "kickGate", "kickSensitivity", "kickGapMs", "kickLowHz",
                              "kickHighHz", "kickAttackMs", "kickReleaseMs", "kickTransient" };

    // 0.9 is in the host's 0 to 1 range, not in the parameter's own unit.
    for (const auto* id : kickIds)
        state.getParameter (id)->setValueNotifyingHost (0.9f);

    setParameterFromVar (state, "bpm", 90, false, false);
    page.processor->kickDetector.kickSerial = 4;

    // Attached only now, so the changes made during set-up stay out of the pattern. It has to be
    // removed again within the scope, because `log` is destroyed before `page` and the processor
    // would keep a dangling listener.
    HostEventLog log;
    page.processor->addListener (&log);
    page.command (R"({"type":"resetKickSettings"})");
    page.processor->removeListener (&log);

    // Grows to eight times "bce". Comparing the whole string also rules out gestures that overlap,
    // a second change to one parameter, or a notification for a parameter outside the list.
    std::string expectedPattern;

    for (const auto* id : kickIds)
    {
        auto* parameter = state.getParameter (id);
        EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue()) << id;
        expectedPattern += "bce";
    }

    EXPECT_EQ (log.pattern(), expectedPattern) << "one complete gesture per kick parameter";
    EXPECT_FLOAT_EQ (plainValue (*page.processor, "bpm"), 90.0f) << "other parameters stay";
    EXPECT_EQ (page.processor->kickDetector.kickSerial.load(), 0);
    EXPECT_EQ (page.processor->kickDetector.kickEpoch.load(), 1);

    ASSERT_EQ (page.names(), std::vector<juce::String> { "parameterSnapshot" });
    // Equality with the current state shows that the snapshot was taken after the reset, not
    // before it. The -44 below is the default of kickGate in its own unit.
    EXPECT_EQ (juce::JSON::toString (page.events[0].value), juce::JSON::toString (parametersToVar (state)));
    EXPECT_EQ ((double) page.events[0].value["kickGate"], -44.0);
}

TEST (EditorCommands, ParameterSetNotifiesHostWithOptionalGesture)
{
    struct Case
    {
        const char* json;
        const char* hostPattern;
        float kickGate;
    };

    // A value beyond the range is limited, so 0 becomes -20, and a number sent as text is read as
    // a number. An id that is missing or differs in case changes nothing and opens no gesture,
    // even with "gesture":true; kickGate then keeps its default of -44.
    const Case cases[] = {
        { R"({"type":"parameterSet","id":"kickGate","value":-30})", "c", -30.0f },
        { R"({"type":"parameterSet","id":"kickGate","value":-30,"gesture":false})", "c", -30.0f },
        { R"({"type":"parameterSet","id":"kickGate","value":-30,"gesture":true})", "bce", -30.0f },
        { R"({"type":"parameterSet","id":"kickGate","value":0})", "c", -20.0f },
        { R"({"type":"parameterSet","id":"kickGate","value":"-25"})", "c", -25.0f },
        { R"({"type":"parameterSet","id":"KickGate","value":-30,"gesture":true})", "", -44.0f },
        { R"({"type":"parameterSet","value":-30,"gesture":true})", "", -44.0f },
    };

    for (const auto& c : cases)
    {
        HeadlessEditor page;
        HostEventLog log;
        page.processor->addListener (&log);
        page.command (c.json);
        page.processor->removeListener (&log);

        EXPECT_EQ (log.pattern(), c.hostPattern) << c.json;
        EXPECT_FLOAT_EQ (plainValue (*page.processor, "kickGate"), c.kickGate) << c.json;
        EXPECT_TRUE (page.events.empty());
    }
}

TEST (EditorCommands, GesturesOpenOncePerParameterAndCloseOnce)
{
    struct Case
    {
        std::vector<const char*> steps; // "+id" begins, "-id" ends
        const char* hostPattern;
    };

    // Begins are not counted: after two begins a single end closes the gesture, and the host sees
    // "be". An end without a begin is dropped. Ids are case-sensitive, so "-KICKGATE" leaves the
    // kickGate gesture open and the pattern stops at "b". Gestures on different parameters may
    // overlap.
    const Case cases[] = {
        { { "+kickGate", "+kickGate", "-kickGate" }, "be" },
        { { "+kickGate", "-kickGate", "-kickGate" }, "be" },
        { { "-kickGate" }, "" },
        { { "+noSuchParameter", "-noSuchParameter" }, "" },
        { { "+kickGate", "-KICKGATE" }, "b" },
        { { "+kickGate", "+bpm", "-kickGate", "-bpm" }, "bbee" },
        { { "+kickGate", "-kickGate", "+kickGate", "-kickGate" }, "bebe" },
    };

    for (const auto& c : cases)
    {
        HeadlessEditor page;
        HostEventLog log;
        page.processor->addListener (&log);

        for (const auto* step : c.steps)
        {
            // The var built from it below takes shared ownership through the reference count, so
            // it must not be deleted here.
            auto* object = new juce::DynamicObject();
            object->setProperty ("type", "parameterGesture");
            // Skips the leading sign, so "+bpm" gives the id "bpm".
            object->setProperty ("id", juce::String (step + 1));
            object->setProperty ("begin", step[0] == '+');
            page.editor->handleCommand (juce::var (object));
        }

        page.processor->removeListener (&log);
        EXPECT_EQ (log.pattern(), c.hostPattern) << juce::StringArray (c.steps.data(), (int) c.steps.size()).joinIntoString (" ");
        EXPECT_TRUE (page.events.empty());
    }
}

TEST (EditorCommands, UiReadyEndsGesturesThePreviousPageLeftOpen)
{
    HeadlessEditor page;
    HostEventLog log;
    page.processor->addListener (&log);

    page.command (R"({"type":"parameterGesture","id":"kickGate","begin":true})");
    page.command (R"({"type":"parameterGesture","id":"bpm","begin":true})");
    page.command (R"({"type":"uiReady"})");
    // The two ends come from uiReady alone, as the page has sent none.
    EXPECT_EQ (log.pattern(), "bbee");

    // The reloaded page knows nothing of those gestures; its own work is unaffected.
    page.command (R"({"type":"parameterGesture","id":"kickGate","begin":false})");
    page.command (R"({"type":"parameterGesture","id":"kickGate","begin":true})");
    page.command (R"({"type":"parameterGesture","id":"kickGate","begin":false})");
    page.processor->removeListener (&log);
    EXPECT_EQ (log.pattern(), "bbeebe");

    const auto kickGate = page.processor->parameterState.getParameter ("kickGate")->getParameterIndex();
    // Events 0 to 3 are "bbee" and the late end adds nothing, so index 4 is the begin that the
    // reloaded page asked for.
    EXPECT_EQ (log.events[4].index, kickGate);
}

TEST (EditorCommands, ResetAndPresetSetEveryParameterAndSendTheSnapshot)
{
    struct Case
    {
        const char* json;
        float kickGate;
        bool strobe;
    };

    // resetParameters ignores the parameters sent with it. applyPreset starts from the defaults:
    // ids it does not know are skipped, and an array or a string in place of the object counts as
    // an empty preset, leaving kickGate at -44.
    const Case cases[] = {
        { R"({"type":"resetParameters"})", -44.0f, false },
        { R"({"type":"resetParameters","parameters":{"kickGate":-30}})", -44.0f, false },
        { R"({"type":"applyPreset","parameters":{"kickGate":-30,"strobe":true,"notAParameter":1}})", -30.0f, true },
        { R"({"type":"applyPreset","parameters":[1,2]})", -44.0f, false },
        { R"({"type":"applyPreset","parameters":"kickGate"})", -44.0f, false },
    };

    for (const auto& c : cases)
    {
        HeadlessEditor page;
        auto& state = page.processor->parameterState;
        // Neither of these is named in a command below, so their return to 120 and "festival"
        // shows that parameters left out of a preset go back to their defaults too.
        setParameterFromVar (state, "bpm", 90, false, false);
        setParameterFromVar (state, "laserPalette", "cyan", false, false);

        HostEventLog log;
        page.processor->addListener (&log);
        page.command (c.json);
        page.processor->removeListener (&log);

        EXPECT_FLOAT_EQ (plainValue (*page.processor, "bpm"), 120.0f) << c.json;
        EXPECT_EQ (parametersToVar (state)["laserPalette"].toString(), "festival") << c.json;
        EXPECT_FLOAT_EQ (plainValue (*page.processor, "kickGate"), c.kickGate) << c.json;
        EXPECT_EQ (plainValue (*page.processor, "strobe") >= 0.5f, c.strobe) << c.json << ": presets from the page keep strobe as given";
        // As many ends as begins: no gesture is left open at the host.
        EXPECT_EQ (std::count_if (log.events.begin(), log.events.end(), [] (auto& e) { return e.type == 'b'; }),
                   std::count_if (log.events.begin(), log.events.end(), [] (auto& e) { return e.type == 'e'; }));
        // 316 parameters with a begin, a change and an end each make 948 events. More are allowed,
        // since a preset may set a parameter again after its reset. The number here and in the
        // snapshot check has to follow when parameters are added or removed.
        EXPECT_GE (log.events.size(), 316u * 3) << "every parameter is reset with host notification";

        ASSERT_EQ (page.names(), std::vector<juce::String> { "parameterSnapshot" }) << c.json;
        const auto& snapshot = page.events[0].value;
        EXPECT_EQ (snapshot.getDynamicObject()->getProperties().size(), 316);
        EXPECT_EQ (juce::JSON::toString (snapshot), juce::JSON::toString (parametersToVar (state))) << c.json;
    }
}

TEST (EditorCommands, MediaCommandsReadTheirFieldsAndAnswerWithTheSlotResult)
{
    // One page session, command after command; each acknowledged command gets
    // the slot operation's result as `ok`.
    struct Step
    {
        const char* json;
        // Compared with the printed JSON of the answer's `ok`, hence text instead of a bool.
        const char* ok; // "true", "false" or "" for no answer
    };

    // The size must be from 1 to 167772160 (160 * 1024 * 1024); one byte more, 0, -1 or no size is
    // refused. Chunks need an accepted begin for the same slot. An end before all announced bytes
    // have arrived fails, as in seq 7, and a new begin starts afresh. The bad chunk in seq 9 does
    // not spoil the transfer: four base64 characters carry three bytes, so seq 10 and 12 together
    // bring the 6 bytes announced in seq 8, and seq 13 succeeds.
    const Step steps[] = {
        { R"({"type":"mediaBegin","seq":1,"slot":"logo","mime":"image/png","name":"a.png","size":0})", "false" },
        { R"({"type":"mediaBegin","seq":2,"slot":"logo","mime":"image/png","name":"a.png","size":-1})", "false" },
        { R"({"type":"mediaBegin","seq":3,"slot":"logo","mime":"image/png","name":"a.png","size":167772161})", "false" },
        { R"({"type":"mediaBegin","seq":4,"slot":"logo","mime":"image/png","name":"a.png"})", "false" },
        { R"({"type":"mediaChunk","seq":5,"slot":"logo","data":"QUJD"})", "false" },
        { R"({"type":"mediaBegin","seq":6,"slot":"logo","mime":"image/png","name":"a.png","size":167772160})", "true" },
        { R"({"type":"mediaEnd","seq":7,"slot":"logo"})", "false" },
        { R"({"type":"mediaBegin","seq":8,"slot":"logo","mime":"image/png","name":"a.png","size":"6"})", "true" },
        { R"({"type":"mediaChunk","seq":9,"slot":"logo","data":"QU JD"})", "false" },
        { R"({"type":"mediaChunk","seq":10,"slot":"logo","data":"QUJD"})", "true" },
        { R"({"type":"mediaChunk","seq":11,"slot":"bg","data":"REVG"})", "false" },
        { R"({"type":"mediaChunk","seq":12,"slot":"logo","data":"REVG"})", "true" },
        { R"({"type":"mediaEnd","seq":13,"slot":"logo"})", "true" },
        { R"({"type":"mediaLocate","slot":"logo","name":"","size":6})", "" },
        { R"({"type":"mediaLocate","slot":"logo","name":"a.png","size":0})", "" },
    };

    HeadlessEditor page;

    for (const auto& step : steps)
    {
        // Without this the answers of earlier steps would be counted again.
        page.events.clear();
        page.command (step.json);

        if (*step.ok == 0)
        {
            EXPECT_TRUE (page.events.empty()) << step.json;
            continue;
        }

        ASSERT_EQ (joined (page.names()), "chunkAck") << step.json;
        EXPECT_EQ (juce::JSON::toString (page.events[0].value["ok"]), step.ok) << step.json;
    }

    EXPECT_EQ (page.processor->mediaPool.getNumJobs(), 0) << "no search without a name and a size";

    const auto info = page.processor->getMediaInfo();
    // rev is 1 although two begins were accepted: only the transfer that was completed counts, and
    // the refused ones leave no entry, not even for "bg".
    EXPECT_EQ (juce::JSON::toString (info, true),
               R"({"logo": {"rev": 1, "mime": "image/png", "name": "a.png", "path": "", "size": 6}})");

    page.events.clear();
    // Clearing removes the whole entry, so the info is empty again instead of holding a logo
    // without data.
    page.command (R"({"type":"mediaClear","slot":"logo"})");
    EXPECT_TRUE (page.events.empty());
    EXPECT_EQ (juce::JSON::toString (page.processor->getMediaInfo(), true), "{}");
}
