/*
 * Sends the openInstagram page command through a headless editor and watches both ends of it: the
 * process that gets started and the events the page receives. Each case sets PATH and
 * KORVANEL_PROFILE_URL, creates the editor, sends the command and ticks until the child is gone or
 * a notice has arrived. The files written by the script then show what it was given, and the
 * recorded events show whether a failure was reported.
 */
#include "EditorFixture.h"
#include "ScopedEnvironment.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

using namespace korvanel;
using namespace korvanel::testing;

// `openInstagram` runs a stand-in xdg-open put first on PATH; the stand-in
// records its arguments and its process id, then ends as the case says.
namespace
{
const juce::String failureNotice = "Could not open Instagram in the default browser.";

struct FakeOpener
{
    // `ending` is the script's last line, e.g. "exit 0".
    explicit FakeOpener (const juce::String& ending)
    {
        // An empty ending writes no script, which leaves the folder empty and the opener
        // impossible to find there.
        if (ending.isNotEmpty())
        {
            const auto script = folder.getChildFile ("xdg-open");
            // The arguments go to a .part file that is renamed last, so once arguments.txt exists
            // it is complete and the process id has been written too. The line ending is given as
            // "\n" because a carriage return would break the #! line.
            script.replaceWithText ("#!/bin/sh\n"
                                    "printf '%s\\n' \"$@\" > '" + arguments.getFullPathName() + ".part'\n"
                                    "echo $$ > '" + pidFile.getFullPathName() + "'\n"
                                    "mv '" + arguments.getFullPathName() + ".part' '" + arguments.getFullPathName() + "'\n"
                                    + ending + "\n", false, false, "\n");
            script.setExecutePermission (true);
        }
    }

    ScratchFolder scratch;
    // Members are initialised in the order they are declared: the folder needs scratch, and both
    // file paths need the folder.
    juce::File folder = scratch.get();
    juce::File arguments = folder.getChildFile ("arguments.txt");
    juce::File pidFile = folder.getChildFile ("pid.txt");
};

size_t noticeCount (const HeadlessEditor& page)
{
    return (size_t) std::count_if (page.events.begin(), page.events.end(), [] (const SentEvent& e) { return e.name == "notice"; });
}

// Ticks until the stand-in has run and been collected by the editor, or a
// notice has arrived; gives up after ten seconds.
void runUntilCollected (HeadlessEditor& page, const FakeOpener& opener)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        page.tick();

        // Without an opener no arguments file ever appears, so the notice is the only way out of
        // the loop before the deadline.
        if (! page.lastEvent ("notice").isVoid())
            return;

        if (opener.arguments.existsAsFile())
        {
            // An ended child keeps its /proc entry until its parent waits for it. The entry
            // vanishing therefore means the editor has collected the exit status, not merely that
            // the script has finished.
            const auto pid = opener.pidFile.loadFileAsString().trim();

            if (pid.isNotEmpty() && ! juce::File ("/proc/" + pid).exists())
                return;
        }

        juce::Thread::sleep (5);
    }

    ADD_FAILURE() << "the stand-in was not collected";
}
} // namespace

TEST (ProfileLink, FailureIsJudgedByTheOpenersExitStatus)
{
    struct Case
    {
        const char* ending;
        bool expectNotice;
    };

    const Case cases[] = {
        { "exit 0", false },
        { "exit 3", true },
        { "exit 4", true },
        { "kill -9 $$", true },
        { "", true }, // no xdg-open on PATH at all
    };

    for (const auto& c : cases)
    {
        FakeOpener opener (c.ending);
        // The script needs mv from the system folders. The case without a script leaves them out,
        // or a real xdg-open installed there could be started.
        ScopedEnvironment path ("PATH", opener.folder.getFullPathName() + (juce::String (c.ending).isEmpty() ? "" : ":/usr/bin:/bin"));
        ScopedEnvironment address ("KORVANEL_PROFILE_URL", "https://example.org/korvanel-profile");
        HeadlessEditor page;

        page.command (R"({"type":"openInstagram"})");
        runUntilCollected (page, opener);

        EXPECT_EQ (noticeCount (page), c.expectNotice ? 1u : 0u) << c.ending;
        EXPECT_EQ (page.lastEvent ("notice").toString(), c.expectNotice ? failureNotice : juce::String()) << c.ending;

        if (juce::String (c.ending).isNotEmpty())
        {
            // The script prints a newline after each argument, so one line means one argument.
            EXPECT_EQ (opener.arguments.loadFileAsString(), "https://example.org/korvanel-profile\n") << "one argument, unchanged";
        }
    }
}

TEST (ProfileLink, AddressComesFromTheSettingNeverFromThePage)
{
    struct Case
    {
        const char* environment;
        bool used;
    };

    // The used addresses must arrive character for character, with $(id) and & untouched by a
    // shell, and the scheme may be in capitals.
    const Case cases[] = {
        { "https://example.org/a?b=c&d=$(id)", true },
        { "HTTP://example.org/upper", true },
        { "--help", false },
        { "file:///etc/passwd", false },
        { "https://example.org/with space", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        FakeOpener opener ("exit 0");
        ScopedEnvironment path ("PATH", opener.folder.getFullPathName() + ":/usr/bin:/bin");
        ScopedEnvironment address ("KORVANEL_PROFILE_URL", c.environment);
        HeadlessEditor page;

        page.command (R"({"type":"openInstagram","url":"file:///etc/shadow","address":"https://evil.example/"})");
        runUntilCollected (page, opener);

        const auto argument = opener.arguments.loadFileAsString().trimEnd();
        EXPECT_FALSE (argument.containsChar ('\n')) << "exactly one argument";

        if (c.used)
        {
            EXPECT_EQ (argument, c.environment);
        }
        else
        {
            // A refused setting is not an error: some https address is opened in its place, and no
            // notice is sent.
            EXPECT_TRUE (argument.startsWith ("https://")) << argument;
            EXPECT_NE (argument, c.environment);
        }

        EXPECT_FALSE (argument.contains ("shadow") || argument.contains ("evil"));
        EXPECT_EQ (noticeCount (page), 0u);
    }
}
