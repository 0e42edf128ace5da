/*
 * Tests how the editor hands stored state to a page that may be slow to answer. It repeats restore
 * until the page acknowledges it, then sends restoreMedia a limited number of times or until that
 * is acknowledged too. A uiReady command or a state load brings restore back. Time moves only
 * through the milliseconds passed to tick, so the intervals are exact and nothing waits. The later
 * tests check what the events contain and that nothing is sent before the page has loaded.
 */
#include "EditorFixture.h"
#include "parameters/JsonText.h"

#include <gtest/gtest.h>

using namespace korvanel;
using namespace korvanel::testing;

namespace
{
// The handshake events sent by one tick (host excluded).
std::vector<juce::String> tickAndCollect (HeadlessEditor& page, double advanceMs)
{
    // Cleared first, so the result holds this tick's events and none from earlier ones.
    page.events.clear();
    page.tick (advanceMs);
    return page.namesBesidesHost();
}

using Names = std::vector<juce::String>;

// Ticks every 33 ms for `durationMs` and returns the times (relative to the
// start) at which `name` was sent.
std::vector<double> sendTimes (HeadlessEditor& page, const juce::String& name, double durationMs)
{
    std::vector<double> times;
    const double start = page.nowMs;

    while (page.nowMs - start < durationMs)
    {
        const auto sent = tickAndCollect (page, 33.0);
        // Checked on every tick, whatever name the caller is after, because the code below looks
        // only at the first event.
        EXPECT_LE (sent.size(), 1u) << "at most one handshake event per tick";

        if (! sent.empty() && sent.front() == name)
            times.push_back (page.nowMs - start);
    }

    return times;
}
} // namespace

TEST (RestoreHandshake, RestoreRepeatsStrictlyAfter400MsUntilAcknowledged)
{
    HeadlessEditor page;
    EXPECT_EQ (tickAndCollect (page, 33.0), Names { "restore" }) << "a new editor restores without being asked";
    EXPECT_EQ (tickAndCollect (page, 400.0), Names {}) << "exactly 400 ms is not yet due";
    // The two ticks add up to 400.5 ms since the first send; the tick that sent nothing did not
    // restart the wait.
    EXPECT_EQ (tickAndCollect (page, 0.5), Names { "restore" });

    // With a 33 ms timer the repeats are 13 ticks (429 ms) apart, for as long
    // as the page stays silent.
    const auto times = sendTimes (page, "restore", 5000.0);
    // Twelve ticks make 396 ms and thirteen make 429, so that is the first tick past 400. Eleven
    // such intervals take 4719 ms and fit into the 5000.
    ASSERT_GE (times.size(), 11u);

    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR (times[i] - times[i - 1], 429.0, 1e-6);

    page.command (R"({"type":"restoreAck"})");
    EXPECT_EQ (tickAndCollect (page, 33.0), Names { "restoreMedia" }) << "the media phase starts at once";
    // Three seconds would have room for several more repeats if the acknowledgement had not
    // stopped them. The media events sent meanwhile are ignored here, since only the given name is
    // collected.
    EXPECT_TRUE (sendTimes (page, "restore", 3000.0).empty());
}

TEST (RestoreHandshake, RestoreMediaIsSentNineTimesAtMost)
{
    HeadlessEditor page;
    page.tick();
    // The acknowledgement needs no tick of its own: the next tick already sends the first media
    // event.
    page.command (R"({"type":"restoreAck"})");

    EXPECT_EQ (tickAndCollect (page, 33.0), Names { "restoreMedia" });
    EXPECT_EQ (tickAndCollect (page, 600.0), Names {}) << "exactly 600 ms is not yet due";
    EXPECT_EQ (tickAndCollect (page, 0.5), Names { "restoreMedia" });

    const auto times = sendTimes (page, "restoreMedia", 20000.0);
    // Two of the nine were sent above. The remaining seven need 7 * 627 = 4389 ms, so the 20
    // seconds leave ample room for a tenth to show up.
    ASSERT_EQ (times.size(), 7u) << "nine in all, then none";

    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_NEAR (times[i] - times[i - 1], 627.0, 1e-6) << "19 ticks of 33 ms";

    // A late restoreAck starts a fresh media phase of nine.
    page.command (R"({"type":"restoreAck"})");
    EXPECT_EQ (sendTimes (page, "restoreMedia", 20000.0).size(), 9u);
}

TEST (RestoreHandshake, PageCommandsAndStateLoadsMoveBetweenPhases)
{
    struct Step
    {
        const char* action; // a command, "load" for a state load, or "" for nothing
        int ticks;
        Names expected;     // everything those ticks sent, host excluded
        double tickMs = 33.0;
    };

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };

    // In 100 ticks a restore falls due every 13th, and 100 / 13 leaves seven whole intervals. A
    // media phase still running would show up among them.
    const Names sevenRestores (7, "restore");

    // In the fourth case the thirty ticks bring restore at the 13th and 26th. The last
    // restoreMedia went out one tick before the load's restore, so its 19 ticks are over at the
    // 18th, between the two. In the last case a single tick of 1000 ms passes both limits, and the
    // media event has to wait for the next tick.
    const Case cases[] = {
        { "mediaAck ends the media phase",
          { { "", 1, { "restore" } }, { "restoreAck", 1, { "restoreMedia" } }, { "mediaAck", 200, {} } } },
        { "uiReady during the media phase stops it and restores at once",
          { { "", 1, { "restore" } }, { "restoreAck", 1, { "restoreMedia" } }, { "uiReady", 1, { "restore" } },
            { "", 100, sevenRestores } } },
        { "uiReady re-arms restore even when one was just sent",
          { { "", 1, { "restore" } }, { "uiReady", 1, { "restore" } }, { "", 1, {} } } },
        { "a state load restores at once and the media phase goes on in between",
          { { "", 1, { "restore" } }, { "restoreAck", 1, { "restoreMedia" } }, { "load", 1, { "restore" } },
            { "", 30, { "restore", "restoreMedia", "restore" } } } },
        { "a state load while idle restores again",
          { { "", 1, { "restore" } }, { "restoreAck", 1, { "restoreMedia" } }, { "mediaAck", 1, {} }, { "load", 1, { "restore" } } } },
        { "restore goes first when both are due",
          { { "", 1, { "restore" } }, { "restoreAck", 1, { "restoreMedia" } }, { "load", 1, { "restore" }, 1000.0 },
            { "", 1, { "restoreMedia" } } } },
    };

    for (const auto& c : cases)
    {
        HeadlessEditor page;
        int stepIndex = 0;

        for (const auto& step : c.steps)
        {
            const juce::String action (step.action);

            // A state load is imitated by raising the counter, which the editor notices on its
            // next tick, while commands are passed to the page at once.
            if (action == "load")
                page.processor->stateGeneration += 1;
            else if (action.isNotEmpty())
                page.command ("{\"type\":\"" + action + "\"}");

            Names sent;

            // The events of the step's ticks are joined into one list, so a step of many ticks
            // checks their order and number, not the tick each one falls on.
            for (int i = 0; i < step.ticks; ++i)
            {
                const auto names = tickAndCollect (page, step.tickMs);
                EXPECT_LE (names.size(), 1u) << "at most one handshake event per tick";
                sent.insert (sent.end(), names.begin(), names.end());
            }

            EXPECT_EQ (sent, step.expected) << c.name << ", step " << stepIndex;
            ++stepIndex;
        }
    }
}

TEST (RestoreHandshake, EventsCarryTheStoredPageSettingsOrOnlyMedia)
{
    {
        // Each block makes a new editor, so its handshake starts over and the store begins empty.
        HeadlessEditor page;
        page.tick();
        const auto restore = page.lastEvent ("restore");
        EXPECT_EQ (keysOf (restore).joinIntoString (","), "media") << "nothing stored yet";
        EXPECT_EQ (toJsonText (restore["media"]), "{}");

        page.command (R"({"type":"restoreAck"})");
        page.tick();
        EXPECT_EQ (toJsonText (page.lastEvent ("restoreMedia")), "{}");
    }

    {
        HeadlessEditor page;
        page.processor->uiState = juce::JSON::parse (
            R"({"settings":{"txtText":"HELLO","kickGate":"-30"},"planSeed":42,"keepMedia":true,"logoData":"data:image/png;base64,AAAA"})");
        page.tick();
        const auto restore = page.lastEvent ("restore");
        // The stored logoData and keepMedia do not appear as keys of restore; the logo follows in
        // restoreMedia.
        EXPECT_EQ (keysOf (restore).joinIntoString (","), "settings,planSeed,media");
        EXPECT_EQ (restore["settings"]["txtText"].toString(), "HELLO");
        EXPECT_EQ ((int) restore["planSeed"], 42);

        // The event is a copy: later changes to the store do not reach it.
        page.processor->uiState.getDynamicObject()->getProperty ("settings").getDynamicObject()->setProperty ("txtText", "CHANGED");
        // A var refers to its object rather than copying it, so an event that shared the settings
        // would read CHANGED here.
        EXPECT_EQ (restore["settings"]["txtText"].toString(), "HELLO");

        page.command (R"({"type":"restoreAck"})");
        page.tick();
        const auto media = page.lastEvent ("restoreMedia");
        EXPECT_EQ (keysOf (media).joinIntoString (","), "imageData,logoData");
        EXPECT_TRUE (media["imageData"].isVoid()) << "absent members are sent as null";
        EXPECT_EQ (media["logoData"].toString(), "data:image/png;base64,AAAA");
    }

    {
        HeadlessEditor page;
        page.processor->uiState = juce::JSON::parse (R"({"keepMedia":true})");
        page.tick();
        const auto restore = page.lastEvent ("restore");
        // The store has neither settings nor planSeed, yet both keys are sent with null, unlike
        // the empty store above, which gave media alone.
        EXPECT_EQ (keysOf (restore).joinIntoString (","), "settings,planSeed,media");
        EXPECT_TRUE (restore["settings"].isVoid());
        EXPECT_TRUE (restore["planSeed"].isVoid());
    }
}

TEST (RestoreHandshake, NothingHappensUntilThePageHasLoaded)
{
    HeadlessEditor page;
    // The editor starts with its page connected, so it is disconnected before the first tick could
    // send a restore.
    page.disconnectPage();

    // Unloaded ticks send nothing and leave the handshake where it was, state
    // loads and commands included.
    for (int i = 0; i < 40; ++i)
        page.tick();

    page.command (R"({"type":"restoreAck"})");
    page.processor->stateGeneration += 1;

    for (int i = 0; i < 40; ++i)
        page.tick();

    page.connectPage();
    // Connecting sends nothing by itself; events go out on the tick that follows.
    ASSERT_TRUE (page.events.empty());
    page.tick();
    // The early restoreAck did not skip ahead to the media phase, and 80 silent ticks left no
    // backlog: one restore goes out, before the regular host event.
    EXPECT_EQ (page.names(), (Names { "restore", "host" })) << "the state load is seen on the first loaded tick";
}
