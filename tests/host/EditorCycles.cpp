// Opens and closes the plug-in's editor many times in quick succession through
// the VST3 host, as a user clicking around a DAW does: closes right after
// opening (the web view helper still starting), once the helper is up and the
// page loading, and while the page reads a large background from the plug-in.
// Prints how long each close held the host's message thread, and fails unless
// every helper and every WebKit process the editors started is gone afterwards
// and a large background streams whole into the page.
//
//   korvanel_host_test --editor-cycles <Korvanel.vst3> <cycles>
//
// Needs DISPLAY, a scratch HOME, KORVANEL_WEBVIEW_LOG naming a trace file and
// KORVANEL_TEST_PAGE_FETCH="/userbg/1" (run_editor_cycles.py sets them up).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "HostState.h"
#include "MessageThreadProbe.h"
#include "OnMessageThread.h"
#include "RunningProcesses.h"
#include "TolerantXErrors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace
{
using namespace korvanel::testing;

// A step waits for as long as its helper moves on (writes a line to the
// trace: the page's requests, its load, each 8 MiB of the background read)
// and fails once the helper stood this long: sized for a loaded two-core
// machine, where a page load in the real web view can take a minute.
constexpr double stillDeadlineMs = 120000;
constexpr juce::int64 backgroundBytes = 64 * 1024 * 1024;
// Editors opened at most until one is served the background.
constexpr int servedAttempts = 20;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// The helper's process and every running process of its group (WebKit's).
bool helperGone (int helper)
{
    if (::kill (helper, 0) == 0 || errno != ESRCH)
        return false;

    for (const auto& [pid, process] : runningProcesses())
        if (process.group == helper && process.state != 'Z')
            return false;

    return true;
}

juce::Array<int> helperChildren()
{
    juce::Array<int> found;

    for (const auto& [pid, process] : runningProcesses())
        if (process.parent == (int) ::getpid() && process.name == "korvanel-webvie")
            found.add (pid);

    return found;
}

// The lines one helper wrote to the trace file ("<time> <pid> <text>"),
// without their time and pid.
juce::StringArray helperTrace (int helper)
{
    const auto log = juce::File (juce::SystemStats::getEnvironmentVariable ("KORVANEL_WEBVIEW_LOG", {}));
    juce::StringArray found;

    for (const auto& line : juce::StringArray::fromLines (log.loadFileAsString()))
    {
        const auto afterTime = line.fromFirstOccurrenceOf (" ", false, false);

        if (afterTime.upToFirstOccurrenceOf (" ", false, false).getIntValue() == helper)
            found.add (afterTime.fromFirstOccurrenceOf (" ", false, false));
    }

    return found;
}

bool traced (int helper, const juce::String& textStart)
{
    for (const auto& line : helperTrace (helper))
        if (line.startsWith (textStart))
            return true;

    return false;
}

// Waits until `condition` holds, for as long as the helper's trace grows;
// false once it stood for stillDeadlineMs.
bool waitFor (int helper, const std::function<bool()>& condition)
{
    auto lines = helperTrace (helper).size();
    auto movedAt = nowMs();

    while (! condition())
    {
        if (const auto now = helperTrace (helper).size(); now != lines)
        {
            lines = now;
            movedAt = nowMs();
        }
        else if (nowMs() - movedAt > stillDeadlineMs)
        {
            return false;
        }

        // Each look reads the whole trace: looked at less often, it leaves
        // the machine to the helper it waits for.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return true;
}

// Waits a bounded time for something that needs no helper (processes ending).
bool waitFor (const std::function<bool()>& condition, double deadlineMs)
{
    const auto end = nowMs() + deadlineMs;

    while (! condition())
    {
        if (nowMs() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0;

    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}

// Fills the background slot the way a saved session does: the state names a
// file, which the plug-in reads from disk in the background. (Too large to be
// embedded, the background does not show in the saved state: the first
// editors tell when it has been read.)
bool loadLargeBackground (juce::AudioPluginInstance& instance, juce::String& failure)
{
    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("background.mp4");

    if (! file.create() || ::truncate (file.getFullPathName().toRawUTF8(), (off_t) backgroundBytes) != 0)
    {
        failure = "the background file could not be written";
        return false;
    }

    std::unique_ptr<juce::XmlElement> hostTemplate;
    onMessageThread ([&] { hostTemplate = hostXml (instance); });

    if (hostTemplate == nullptr)
    {
        failure = "the host gave no state";
        return false;
    }

    const auto component = componentStateOf (*hostTemplate);
    auto json = readStateBlock (withoutWrapperTrailer (component)).json;

    auto* paths = new juce::DynamicObject();
    paths->setProperty ("bg", file.getFullPathName());

    if (auto* root = json.getDynamicObject())
        root->setProperty ("mediaPaths", juce::var (paths));

    auto state = makeStateBlock (juce::JSON::toString (json, true));
    const auto trailer = wrapperTrailer (component);
    state.append (trailer.getData(), trailer.getSize());
    onMessageThread ([&] { setHostState (instance, withComponentState (*hostTemplate, state)); });

    return true;
}

struct Close
{
    juce::String when;
    double blockedMs;
    double runQueueMs; // of blockedMs, waiting for a processor
    double closedAt;
    double goneAt = 0;
};

class EditorCycles
{
public:
    EditorCycles (juce::AudioPluginInstance& pluginInstance, int cycleCount)
        : instance (pluginInstance), cycles (cycleCount)
    {
        onMessageThread ([this]
        {
            window = std::make_unique<juce::Component> ("editor cycles");
            window->setBounds (0, 0, 1280, 820);
            window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            window->setVisible (true);
        });

        // Notes when each closed helper is seen gone, while the cycles go on.
        monitor = std::thread ([this]
        {
            while (! stopMonitor)
            {
                noteGoneHelpers();
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });
    }

    ~EditorCycles()
    {
        stopMonitor = true;
        monitor.join();

        onMessageThread ([this]
        {
            editor = nullptr;
            window = nullptr;
        });
    }

    int run()
    {
        juce::String failure;

        if (! loadLargeBackground (instance, failure))
            return fail (failure);

        // Editors until one's page is served the background, which tells it
        // has been read from disk.
        for (int attempt = 0;; ++attempt)
        {
            if (attempt == servedAttempts)
                return fail ("the page was never served the background");

            const auto helper = open();
            const auto answered = waitFor (helper, [helper] { return traced (helper, "resource /userbg/1 "); });
            close (helper, "while the background streams");

            if (! answered)
                return fail ("the page never had an answer for the background");

            if (traced (helper, "resource /userbg/1 200"))
                break;
        }

        // Closes at three moments, in turn, then one editor whose page reads
        // the whole background before it closes.
        static const char* const moments[] = { "right after opening", "once the helper is up", "while the background streams" };

        for (int cycle = 0; cycle <= cycles; ++cycle)
        {
            const bool last = cycle == cycles;
            const auto moment = last ? juce::String ("after the background was read") : juce::String (moments[cycle % 3]);
            const auto openedAt = nowMs();
            const auto helper = open();

            if (helper == 0)
                return fail ("cycle " + juce::String (cycle) + ": the editor started no web view helper");

            const auto reached = moment == "once the helper is up"         ? waitFor (helper, [&] { return traced (helper, "ready"); })
                               : moment == "while the background streams"  ? waitFor (helper, [&] { return traced (helper, "resource /userbg/1 200"); })
                               : moment == "after the background was read" ? waitFor (helper, [&] { return traced (helper, "resource /userbg/1 read whole"); })
                                                                           : true;
            if (! reached)
                return fail ("cycle " + juce::String (cycle) + ": the editor never got to close " + moment
                             + " (its helper stood still for " + juce::String (stillDeadlineMs / 1000) + " s; it traced last: "
                             + helperTrace (helper).joinIntoString (" | ").getLastCharacters (300) + ")");

            if (last)
                std::cout << "the last editor's page had read the background whole " << (nowMs() - openedAt) / 1000
                          << " s after it opened" << std::endl;

            close (helper, moment);
        }

        onMessageThread ([this] { window = nullptr; });

        // Every helper and every WebKit process must go, whatever moment its
        // editor closed at.
        const auto allGone = waitFor ([this] { return noteGoneHelpers(); }, stillDeadlineMs);

        report();

        if (! allGone)
        {
            const std::lock_guard<std::mutex> lock (closesLock);
            juce::StringArray left;
            for (const auto& [helper, close] : closes)
                if (close.goneAt == 0)
                    left.add (juce::String (helper) + " (closed " + close.when + ")");
            return fail ("helpers or their WebKit processes outlived their editors: " + left.joinIntoString (", "));
        }

        return failures;
    }

private:
    int fail (const juce::String& what)
    {
        std::cerr << "FAIL: " << what << std::endl;
        return ++failures;
    }

    int open()
    {
        const auto before = helperChildren();
        onMessageThread ([this]
        {
            editor.reset (instance.createEditorIfNeeded());

            if (editor != nullptr)
                window->addAndMakeVisible (editor.get());
        });

        for (auto pid : helperChildren())
            if (! before.contains (pid))
                return pid;

        return 0;
    }

    void close (int helper, const juce::String& when)
    {
        double blocked = 0, waiting = 0;
        onMessageThread ([&]
        {
            const auto self = currentThreadId();
            const auto waitedBefore = runQueueWaitMs (self);
            const auto started = nowMs();
            editor = nullptr;
            blocked = nowMs() - started;
            waiting = runQueueWaitMs (self) - waitedBefore;
        });

        const std::lock_guard<std::mutex> lock (closesLock);
        closes[helper] = { when, blocked, waiting, nowMs() };
    }

    // Records when each closed helper was seen gone; true once all are.
    bool noteGoneHelpers()
    {
        const std::lock_guard<std::mutex> lock (closesLock);
        bool all = true;

        for (auto& [helper, close] : closes)
        {
            if (close.goneAt == 0 && helperGone (helper))
                close.goneAt = nowMs();

            all = all && close.goneAt != 0;
        }

        return all;
    }

    void report()
    {
        const std::lock_guard<std::mutex> lock (closesLock);
        std::map<juce::String, std::vector<double>> blocked;
        std::vector<double> all, working, gone;

        for (const auto& [helper, close] : closes)
        {
            blocked[close.when].push_back (close.blockedMs);
            all.push_back (close.blockedMs);
            working.push_back (close.blockedMs - close.runQueueMs);

            if (close.goneAt != 0)
                gone.push_back (close.goneAt - close.closedAt);
        }

        std::cout << "editor closes: " << closes.size() << std::endl;
        std::cout << "message thread held per close: median " << median (all) << " ms, longest "
                  << *std::max_element (all.begin(), all.end()) << " ms; less its waits for a processor: median "
                  << median (working) << " ms, longest " << *std::max_element (working.begin(), working.end()) << " ms" << std::endl;

        for (const auto& [when, values] : blocked)
            std::cout << "  closed " << when << ": median " << median (values) << " ms, longest "
                      << *std::max_element (values.begin(), values.end()) << " ms" << std::endl;

        if (! gone.empty())
            std::cout << "helper and WebKit processes gone after a close: median " << median (gone)
                      << " ms, longest " << *std::max_element (gone.begin(), gone.end()) << " ms" << std::endl;
    }

    juce::AudioPluginInstance& instance;
    const int cycles;
    std::unique_ptr<juce::Component> window;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::mutex closesLock;
    std::map<int, Close> closes;
    int failures = 0;
    std::atomic<bool> stopMonitor { false };
    std::thread monitor;
};

} // namespace

int runEditorCycles (std::unique_ptr<juce::AudioPluginInstance> instance, int cycles)
{
    installTolerantXErrorHandler();

    int failures = 0;
    MessageThreadProbe probe;

    std::thread measurements ([&]
    {
        {
            EditorCycles run (*instance, cycles);
            failures = run.run();
        }

        onMessageThread ([&] { instance = nullptr; });
        std::cout << "longest message thread stall seen by the probe over the whole run: " << probe.longestStallMs()
                  << " ms; less its waits for a processor: " << probe.longestHoldMs() << " ms" << std::endl;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    measurements.join();
    return failures;
}
