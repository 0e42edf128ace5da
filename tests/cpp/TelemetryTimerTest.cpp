/*
 * Ticks a headless editor and checks what it sends to the page: the fields of the "host" event
 * with their order and types, and the one-off notice about changed media. The processor's flag is
 * set directly and the recorded events are read back after the tick. A tick uses the flag up
 * whether or not a page is connected, so the connection has to be in place before the tick that
 * should deliver the notice.
 */
#include "EditorFixture.h"
#include "parameters/ParameterConversions.h"

#include <gtest/gtest.h>

using namespace korvanel;
using namespace korvanel::testing;

TEST (TelemetryTimer, HostEventHasTheProcessorsFieldsFirstThenTheEditorsInOrder)
{
    // Joining the keys into one string makes the comparison strict: a missing, additional or moved
    // field fails it. The later lists begin with a comma because they are appended to this one,
    // the player's fields only in the standalone case.
    const juce::String processorKeys = "bpm,kickSerial,kickEpoch,kickLevelDb,kickContrast,kickActivity,bpmKnown,"
                                       "ppq,ppqKnown,seconds,playing,standalone,version,versionStatus,versionLatest";
    const juce::String playerKeys = ",audioLength,audioPos,audioPlaying,audioName,audioError,audioOutput";
    const juce::String editorKeys = ",parameters,sub,spectrum,kick,high,exportBusy,exportMessage,captureSamples,"
                                    "captureRate,exportQueued,ffmpeg";

    for (const auto type : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone })
    {
        HeadlessEditor page (type);
        // Gives one parameter a value known to the test. Comparing the event with parametersToVar
        // alone would also succeed if both left the change out.
        setParameterFromVar (page.processor->parameterState, "kickGate", -30, false, false);
        page.tick();

        const auto host = page.lastEvent ("host");
        const bool standalone = type == juce::AudioProcessor::wrapperType_Standalone;
        EXPECT_EQ (keysOf (host).joinIntoString (","), processorKeys + (standalone ? playerKeys : juce::String()) + editorKeys);

        EXPECT_EQ (juce::JSON::toString (host["parameters"]), juce::JSON::toString (parametersToVar (page.processor->parameterState)));
        EXPECT_EQ ((double) host["parameters"]["kickGate"], -30.0);
        // Has to be an ASSERT, since the loop below dereferences getArray.
        ASSERT_TRUE (host["spectrum"].isArray());
        EXPECT_EQ (host["spectrum"].size(), 48);

        // A juce::var keeps int and double apart, so a band of exactly 0 must still be stored as a
        // double to pass. The same goes for the sample count checked below.
        for (const auto& band : *host["spectrum"].getArray())
            EXPECT_TRUE (band.isDouble());

        for (const auto* key : { "sub", "kick", "high", "captureSamples", "captureRate" })
            EXPECT_TRUE (host[key].isDouble()) << key;

        for (const auto* key : { "exportBusy", "ffmpeg" })
            EXPECT_TRUE (host[key].isBool()) << key;

        EXPECT_TRUE (host["exportQueued"].isInt());
        EXPECT_TRUE (host["exportMessage"].isString());
    }
}

TEST (TelemetryTimer, MediaNoticeIsConsumedEveryTickAndSentOnlyToALoadedPage)
{
    HeadlessEditor page;
    // Without a page the tick still clears the flag. Connecting afterwards therefore brings
    // "restore" and "host" but no late "mediaReady".
    page.disconnectPage();
    page.processor->mediaChanged = true;
    page.tick();
    EXPECT_FALSE (page.processor->mediaChanged.load()) << "consumed without a page";

    page.connectPage();
    page.tick();
    EXPECT_EQ (page.names(), (std::vector<juce::String> { "restore", "host" })) << "a missed notice is not sent later";

    // Emptying the record makes the next names comparison cover this one tick, including its
    // order: the media notice comes ahead of "restore" and "host".
    page.events.clear();
    page.processor->mediaChanged = true;
    page.tick (1000.0);
    EXPECT_EQ (page.names(), (std::vector<juce::String> { "mediaReady", "restore", "host" }));
    EXPECT_TRUE (page.events[0].value.isObject());
    EXPECT_FALSE (page.processor->mediaChanged.load());

    page.events.clear();
    page.disconnectPage();

    for (int i = 0; i < 5; ++i)
        page.tick();

    EXPECT_TRUE (page.events.empty()) << "nothing at all is sent without a loaded page";
}
