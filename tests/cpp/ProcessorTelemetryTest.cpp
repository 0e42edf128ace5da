/*
 * Checks the object getHostInfo returns, both from a fresh processor and after the processor's
 * state has been changed. The first two tests fix the key order and start values for the plugin
 * and for the standalone wrapper, which appends the player keys after the shared ones. The other
 * two run one audio block, or write the counters and version fields directly, and then call
 * getHostInfo to see how the report combines them.
 */
#include "PlayHeadFixture.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

using namespace korvanel;
using namespace korvanel::testing;

TEST (ProcessorTelemetry, PluginReportsFifteenKeysInOrderWithStartValues)
{
    auto processor = makeProcessor();
    const auto info = processor->getHostInfo();

    EXPECT_EQ (keysOf (info).joinIntoString (","),
               "bpm,kickSerial,kickEpoch,kickLevelDb,kickContrast,kickActivity,bpmKnown,ppq,ppqKnown,seconds,"
               "playing,standalone,version,versionStatus,versionLatest");

    // The start values are read back from JSON text rather than from the object, so a value that
    // does not survive being written and parsed also fails here.
    const auto json = juce::JSON::parse (juce::JSON::toString (info, true));
    EXPECT_EQ ((double) json["bpm"], 120.0);
    EXPECT_EQ ((int) json["kickSerial"], 0);
    EXPECT_EQ ((int) json["kickEpoch"], 0);
    EXPECT_EQ ((double) json["kickLevelDb"], -120.0);
    EXPECT_EQ ((double) json["kickContrast"], 0.0);
    EXPECT_FALSE ((bool) json["bpmKnown"]);
    EXPECT_FALSE ((bool) json["ppqKnown"]);
    EXPECT_EQ ((double) json["ppq"], 0.0);
    EXPECT_EQ ((double) json["seconds"], 0.0);
    EXPECT_FALSE ((bool) json["playing"]);
    EXPECT_FALSE ((bool) json["standalone"]);
    EXPECT_EQ (json["version"].toString(), "1.0.0");
    EXPECT_EQ ((int) json["versionStatus"], 0);
    EXPECT_EQ (json["versionLatest"].toString(), "");
    // The casts above accept whatever converts, so a 0 would pass for false. These two lines look
    // at the stored type itself.
    EXPECT_TRUE (info["bpmKnown"].isBool());
    EXPECT_TRUE (info["kickSerial"].isInt() || info["kickSerial"].isInt64());
}

TEST (ProcessorTelemetry, StandaloneAddsThePlayerKeys)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    const auto info = processor->getHostInfo();
    const auto keys = keysOf (info);

    // The fifteen shared keys plus six for the player make 21.
    ASSERT_EQ (keys.size(), 21);
    EXPECT_EQ (keys.joinIntoString (",").fromFirstOccurrenceOf ("versionLatest,", false, false),
               "audioLength,audioPos,audioPlaying,audioName,audioError,audioOutput");
    EXPECT_TRUE ((bool) info["standalone"]);
    EXPECT_EQ ((double) info["audioLength"], 0.0);
    EXPECT_EQ ((double) info["audioPos"], 0.0);
    EXPECT_FALSE ((bool) info["audioPlaying"]);
    // A missing value also converts to an empty string, so the type is checked first.
    EXPECT_TRUE (info["audioName"].isString());
    EXPECT_EQ (info["audioName"].toString(), "");
    EXPECT_EQ (info["audioError"].toString(), "");
}

TEST (ProcessorTelemetry, PlayingFallsBackWhenTheHostStopsCallingBlocks)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 128);
    FixedPlayHead playHead;
    playHead.position = positionWith (128.0, 16.0, 7.5, true);
    processor->setPlayHead (&playHead);
    juce::AudioBuffer<float> buffer (2, 128);
    buffer.clear();
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);

    auto info = processor->getHostInfo();
    EXPECT_TRUE ((bool) info["playing"]);
    EXPECT_TRUE ((bool) info["bpmKnown"]);
    EXPECT_EQ ((double) info["bpm"], 128.0);
    EXPECT_EQ ((double) info["ppq"], 16.0);
    EXPECT_EQ ((double) info["seconds"], 7.5);

    // The last block said "playing", but it was more than 500 ms ago.
    processor->lastBlockMs.store (juce::Time::getMillisecondCounterHiRes() - 501.0);
    info = processor->getHostInfo();
    EXPECT_FALSE ((bool) info["playing"]);
    // The stored flag stays true: only the report turns false, because 501 ms have passed since
    // the last block.
    EXPECT_TRUE (processor->playing.load());

    // The play head is a local declared after the processor, so it is destroyed first. Detaching
    // it keeps the processor from holding a dangling pointer.
    processor->setPlayHead (nullptr);
}

TEST (ProcessorTelemetry, ReportsTheVersionCheckAndKickCounters)
{
    auto processor = makeProcessor();
    processor->versionStatus.store (2);
    {
        // The status is atomic, but the version text is a string and is written under its lock.
        const juce::ScopedLock lock (processor->versionLock);
        processor->versionLatest = "1.2.3";
    }
    processor->kickDetector.kickSerial.store (41);
    // The reset takes the serial from 41 back to 0 and raises the epoch from 0 to 1.
    processor->kickDetector.resetCounter();

    const auto info = processor->getHostInfo();
    EXPECT_EQ ((int) info["versionStatus"], 2);
    EXPECT_EQ (info["versionLatest"].toString(), "1.2.3");
    EXPECT_EQ ((int) info["kickSerial"], 0);
    EXPECT_EQ ((int) info["kickEpoch"], 1);
}
