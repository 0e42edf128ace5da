// The native dialogs for real: zenity under this test's own Xvfb, driven with
// xdotool, answering through the editor's dialog callbacks.

#include "EditorTestHarness.h"
#include "ExportTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace korvanel;
using namespace korvanel::testing;

namespace
{
juce::String xdotool (const juce::StringArray& arguments)
{
    juce::StringArray command { "xdotool" };
    command.addArray (arguments);
    juce::ChildProcess process;

    if (! process.start (command))
        return {};

    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (20000);
    return output.trim();
}

juce::String findWindow (const juce::String& title)
{
    return juce::StringArray::fromLines (xdotool ({ "search", "--onlyvisible", "--name", "^" + title + "$" }))[0];
}

// The id of a visible window with exactly this title, once there is one.
juce::String waitForWindow (const juce::String& title)
{
    juce::String id;
    waitUntil ([&] { id = findWindow (title); return id.isNotEmpty(); }, 30000, 100);
    return id;
}

bool waitForNoWindow (const juce::String& title)
{
    return waitUntil ([&] { return findWindow (title).isEmpty(); }, 30000, 100);
}

void pressKeys (const juce::String& window, const juce::String& text)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (1200)); // the dialog settles
    xdotool ({ "windowfocus", "--sync", window });

    if (text.isNotEmpty())
    {
        // The location field first, so that no typed character opens it.
        xdotool ({ "key", "ctrl+l" });
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        xdotool ({ "key", "ctrl+a" });
        xdotool ({ "type", "--delay", "40", text });
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
    }

    xdotool ({ "key", "Return" });
}

// Runs the message loop until `done` or 40 s have passed.
void runMessagesUntil (std::function<bool()> done)
{
    struct Stopper : juce::Timer
    {
        std::function<bool()> condition;
        double deadline = juce::Time::getMillisecondCounterHiRes() + 40000.0;

        void timerCallback() override
        {
            if (condition() || juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }
    } stopper;

    stopper.condition = std::move (done);
    stopper.startTimer (50);
    juce::MessageManager::getInstance()->runDispatchLoop();
}

struct RealDialogs : ::testing::Test
{
    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr || xdotool ({ "version" }).isEmpty()
            || ! juce::FileChooser::isPlatformDialogAvailable())
            GTEST_SKIP() << "needs a display, xdotool and zenity";

        harness.editor->setFileDialogLauncher (nullptr);
    }

    ExportScratch scratch;
    EditorHarness harness;
};
} // namespace

TEST_F (RealDialogs, TheChosenEncoderIsRemembered)
{
    const auto encoder = scratch.fakeEncoder ("ffmpeg", "exit 0");

    std::thread user ([&]
    {
        if (const auto window = waitForWindow ("Choose ffmpeg.exe"); window.isNotEmpty())
            pressKeys (window, encoder.getFullPathName());
    });

    harness.editor->chooseFFmpeg (EditorHarness::command ("chooseFFmpeg"));
    runMessagesUntil ([&] { return harness.encoderLocationFile().existsAsFile(); });
    user.join();

    EXPECT_EQ (harness.encoderLocationFile().loadFileAsString(), encoder.getFullPathName());
    EXPECT_EQ (harness.editor->getFFmpegFile(), encoder);
}

TEST_F (RealDialogs, AnotherExtensionAsksBeforeReplacingTheMp4)
{
    harness.rememberEncoder (scratch.fakeEncoder ("ffmpeg", "exit 0"));
    const auto existing = scratch.file ("clip.mp4");
    existing.replaceWithText ("earlier video");
    std::atomic<bool> askedAgain { false };

    std::thread user ([&]
    {
        const auto first = waitForWindow ("Save MP4");

        if (first.isEmpty())
            return;

        pressKeys (first, scratch.file ("clip.mov").getFullPathName());

        // A second dialog on clip.mp4 (it may reuse the first one's window id);
        // accepting it brings the overwrite question.
        if (! waitForNoWindow ("Save MP4"))
            return;

        const auto second = waitForWindow ("Save MP4");

        if (second.isEmpty())
            return;

        askedAgain = true;
        pressKeys (second, {});

        // "Replace" in the overwrite question, which a loaded machine may show
        // late: Return again until the dialog has gone (a Return that reaches
        // the file chooser first only asks the question again).
        waitUntil ([&]
        {
            if (findWindow ("Save MP4").isEmpty())
                return true;

            xdotool ({ "key", "Return" });
            return false;
        }, 30000, 1000);
    });

    // The editor's timer streams its own events meanwhile; only the dialog's
    // answer counts here.
    const auto answers = [&]
    {
        std::vector<juce::String> names;
        for (const auto& event : harness.events)
            if (event.name != "host" && event.name != "restore" && event.name != "restoreMedia")
                names.push_back (event.name);
        return names;
    };

    harness.editor->beginExport (EditorHarness::command ("beginExport", { { "width", 1280 }, { "height", 720 }, { "fps", 30 } }));
    runMessagesUntil ([&] { return ! answers().empty(); });
    user.join();

    EXPECT_TRUE (askedAgain.load());
    ASSERT_EQ (answers().size(), 1u);
    EXPECT_EQ (answers()[0], "exportReady");
    EXPECT_EQ (harness.processor->exporter.getOutputFile(), existing);
    harness.processor->exporter.cancel ({}, true);
}
