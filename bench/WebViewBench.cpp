// Measures the web view under a display (run by run_webview_bench.py on Xvfb):
// start-up to the page's first uiReady, the round trip of one event
// page -> native -> page, a 160 MiB resource streamed into the page (rate,
// first bytes, peak memory of both sides, the longest message-thread hold
// meanwhile), and the memory of the helper with its web processes.
//
//   korvanel_webview_bench --helper PROGRAM --profile FOLDER

#include "HostSizedPayload.h"
#include "MessageThreadProbe.h"
#include "OnMessageThread.h"
#include "WebViewHarness.h"

#include <algorithm>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace
{

using korvanel::testing::BrowserWindow;
using korvanel::testing::onMessageThread;

constexpr size_t bigResourceBytes = 160u * 1024u * 1024u;

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// A line of /proc/<pid>/status ("VmRSS:", "VmHWM:") in bytes; 0 is this process.
juce::int64 residentBytes (int pid, const char* field)
{
    const auto status = juce::File ("/proc/" + (pid == 0 ? juce::String ("self") : juce::String (pid)) + "/status").loadFileAsString();

    for (const auto& line : juce::StringArray::fromLines (status))
        if (line.startsWith (field))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;

    return 0;
}

// Processor time the program's main thread (the message thread) has used.
double mainThreadCpuMs()
{
    const auto stat = juce::File ("/proc/self/task/" + juce::String (::getpid()) + "/stat").loadFileAsString();
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
    return fields.size() > 12 ? (fields[11].getDoubleValue() + fields[12].getDoubleValue()) * 1000.0 / (double) ::sysconf (_SC_CLK_TCK) : 0.0;
}

// Starts a new peak of the process's resident memory (VmHWM).
void resetPeakResident (int pid)
{
    juce::File ("/proc/" + (pid == 0 ? juce::String ("self") : juce::String (pid)) + "/clear_refs").replaceWithText ("5");
}

double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    return values[(size_t) std::min ((double) values.size() - 1, fraction * (double) values.size())];
}

struct Session
{
    Session (const juce::File& helper, const juce::File& profile, const korvanel::testing::ExtraResources* extra)
    {
        const auto started = nowMs();
        onMessageThread ([&]
        {
            window = std::make_unique<BrowserWindow> ([this] (const juce::var& command)
            {
                {
                    const std::lock_guard<std::mutex> lock (mutex);
                    commands.push_back ({ command, nowMs() });
                }
                arrived.notify_all();
            }, helper, profile, extra);
        });

        const auto index = waitFor ("uiReady", 0, 60000);
        ready = index >= 0;
        startupMs = ready ? commands[(size_t) index].second - started : -1;
    }

    ~Session()
    {
        onMessageThread ([this] { window = nullptr; });
    }

    // Waits for the first command of `type` at index `from` or later.
    int waitFor (const juce::String& type, size_t from, double timeoutMs)
    {
        std::unique_lock<std::mutex> lock (mutex);
        int found = -1;
        arrived.wait_for (lock, std::chrono::milliseconds ((int) timeoutMs), [&]
        {
            for (auto i = from; i < commands.size(); ++i)
                if (commands[i].first["type"].toString() == type)
                    return (found = (int) i) >= 0;
            return false;
        });
        return found;
    }

    size_t count()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return commands.size();
    }

    // Sends one event and waits for the page's answer of `answerType`;
    // returns the answer's index or -1.
    int exchange (const juce::String& name, const juce::var& payload, const juce::String& answerType, double timeoutMs = 30000)
    {
        const auto from = count();
        onMessageThread ([&] { window->browser->emitEventIfBrowserIsVisible (name, payload); });
        return waitFor (answerType, from, timeoutMs);
    }

    int helperPid()
    {
        int pid = 0;
        onMessageThread ([&] { pid = window->browser->getHelperProcessId(); });
        return pid;
    }

    std::unique_ptr<BrowserWindow> window;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<juce::var, double>> commands;
    bool ready = false;
    double startupMs = 0;
};

int measure (const juce::File& helper, const juce::File& profile)
{
    korvanel::testing::ExtraResources extra;
    extra["/big"] = { "video/mp4", std::make_shared<const std::vector<std::byte>> (bigResourceBytes, std::byte { 0x5a }) };

    // Start-up: the first window includes the one-time availability check.
    std::vector<double> startups;
    for (int run = 0; run < 5; ++run)
    {
        Session session (helper, profile, &extra);
        if (! session.ready)
        {
            std::cout << "the page did not start" << std::endl;
            return 1;
        }
        startups.push_back (session.startupMs);
    }
    std::cout << "start-up to first uiReady: first " << juce::roundToInt (startups[0]) << " ms, later runs median "
              << juce::roundToInt (percentile ({ startups.begin() + 1, startups.end() }, 0.5)) << " ms" << std::endl;

    Session session (helper, profile, &extra);
    session.waitFor ("drawn", 0, 30000);
    korvanel::testing::MessageThreadProbe probe;
    const auto idleMemory = korvanel::testing::processTreeMemory (session.helperPid());

    // Round trips: native event -> page listener -> command back.
    for (const auto& [label, payload] : { std::pair<const char*, juce::var> { "small payload", juce::var (42) },
                                          std::pair<const char*, juce::var> { "host-sized payload", hostSizedPayload() } })
    {
        std::vector<double> trips;
        for (int i = 0; i < 200; ++i)
        {
            const auto sent = nowMs();
            const auto index = session.exchange ("ping", payload, "pong", 5000);
            if (index < 0)
            {
                std::cout << "a ping got no answer" << std::endl;
                return 1;
            }
            trips.push_back (session.commands[(size_t) index].second - sent);
        }
        std::cout << "event round trip native->page->native, " << label << ": median " << percentile (trips, 0.5)
                  << " ms, p95 " << percentile (trips, 0.95) << " ms, max " << percentile (trips, 1.0) << " ms" << std::endl;
    }

    // 160 MiB streamed into the page: the page's own clock from the fetch to
    // its first bytes and to its last, the peak memory of the editor's side
    // (this process, beyond what it held before) and of the helper, and the
    // longest the message thread was held meanwhile.
    auto* streamBig = new juce::DynamicObject();
    streamBig->setProperty ("path", "/big");
    const juce::var streamPayload (streamBig);
    std::vector<double> rates, firstBytes, editorPeaks, helperPeaks, stalls, idleStalls, holds, idleHolds, messageThreadCpu, idleMessageThreadCpu;

    for (int run = 0; run < 3; ++run)
    {
        const auto helperPid = session.helperPid();
        const auto editorBefore = residentBytes (0, "VmRSS:");
        const auto helperBefore = residentBytes (helperPid, "VmRSS:");
        resetPeakResident (0);
        resetPeakResident (helperPid);
        // The same span of time without a transfer, for comparison: on a
        // loaded machine the message thread also waits for a processor.
        const auto transferStarted = nowMs();
        probe.reset();
        const auto cpuBefore = mainThreadCpuMs();

        const auto index = session.exchange ("stream", streamPayload, "streamed", 300000);
        const auto stall = probe.longestStallMs();
        holds.push_back (probe.longestHoldMs());
        messageThreadCpu.push_back (mainThreadCpuMs() - cpuBefore);

        probe.reset();
        const auto idleCpuBefore = mainThreadCpuMs();
        std::this_thread::sleep_for (std::chrono::milliseconds ((int) (nowMs() - transferStarted)));
        idleStalls.push_back (probe.longestStallMs());
        idleHolds.push_back (probe.longestHoldMs());
        idleMessageThreadCpu.push_back (mainThreadCpuMs() - idleCpuBefore);

        if (index < 0 || (juce::int64) session.commands[(size_t) index].first["size"] != (juce::int64) bigResourceBytes)
        {
            std::cout << "the 160 MiB resource did not arrive whole" << std::endl;
            return 1;
        }

        const auto& seen = session.commands[(size_t) index].first;
        rates.push_back ((double) bigResourceBytes / 1.0e6 / ((double) seen["ms"] / 1000.0));
        firstBytes.push_back ((double) seen["firstByteMs"]);
        editorPeaks.push_back ((double) (residentBytes (0, "VmHWM:") - editorBefore) / (1024.0 * 1024.0));
        helperPeaks.push_back ((double) (residentBytes (helperPid, "VmHWM:") - helperBefore) / (1024.0 * 1024.0));
        stalls.push_back (stall);
    }

    std::cout << "160 MiB streamed into the page through the web view: median " << juce::roundToInt (percentile (rates, 0.5))
              << " MB/s, best " << juce::roundToInt (percentile (rates, 1.0)) << " MB/s; first bytes after median "
              << percentile (firstBytes, 0.5) << " ms" << std::endl;
    std::cout << "  peak memory meanwhile: editor's side +" << juce::roundToInt (percentile (editorPeaks, 1.0))
              << " MiB, helper +" << juce::roundToInt (percentile (helperPeaks, 1.0)) << " MiB, over what each held before" << std::endl;
    std::cout << "  longest message thread hold meanwhile: " << percentile (stalls, 1.0) << " ms (median of runs "
              << percentile (stalls, 0.5) << " ms); with no transfer, over as long: " << percentile (idleStalls, 1.0)
              << " ms" << std::endl;
    std::cout << "  of that, the message thread working or blocked (less its waits for a processor): longest "
              << percentile (holds, 1.0) << " ms (median of runs " << percentile (holds, 0.5)
              << " ms); with no transfer: " << percentile (idleHolds, 1.0) << " ms" << std::endl;
    std::cout << "  processor time of the message thread per transfer: median " << percentile (messageThreadCpu, 0.5)
              << " ms; with no transfer, over as long: " << percentile (idleMessageThreadCpu, 0.5)
              << " ms (both include the probe's own messages)" << std::endl;

    const auto busyMemory = korvanel::testing::processTreeMemory (session.helperPid());
    std::cout << "memory of helper and web processes (PSS): idle " << idleMemory / (1024 * 1024) << " MiB, after the 160 MiB streams "
              << busyMemory / (1024 * 1024) << " MiB" << std::endl;
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    juce::File helper, profile;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]);
        const auto value = juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]);
        if (option == "--helper")
            helper = value;
        else if (option == "--profile")
            profile = value;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    int result = 1;

    std::thread measurements ([&]
    {
        result = measure (helper, profile);
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    measurements.join();
    return result;
}
