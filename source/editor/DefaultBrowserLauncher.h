#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <sys/types.h>
#include <vector>

namespace korvanel
{

// Opens web addresses in the user's default browser by running xdg-open as a
// child process with an argument vector (no shell), and judges the outcome by
// its exit status. xdg-open may keep running for as long as a browser it started
// stays open, so the result is collected by polling, never by blocking the
// message thread: an exit status of 0, or a launcher still running after
// `assumeOpenedAfterMs`, counts as opened; any other status, death by a signal or
// a program that cannot be started counts as a failure.
class DefaultBrowserLauncher
{
public:
    using Completion = std::function<void (bool opened)>;

    static constexpr double assumeOpenedAfterMs = 10000.0;

    DefaultBrowserLauncher() = default;
    ~DefaultBrowserLauncher();

    // Starts xdg-open with `address` as its one argument. `onFinished` is called
    // from `poll` (or at once when the program cannot be started).
    void open (const juce::String& address, Completion onFinished);

    // Collects finished launchers; called regularly on the message thread.
    void poll();

    // The profile page address: the KORVANEL_PROFILE_URL environment variable
    // when it holds an http or https address, else the built-in one.
    static juce::String getProfileAddress();

private:
    struct Launch
    {
        pid_t pid = 0;
        double startMs = 0.0;
        Completion completion; // emptied once reported
    };

    std::vector<Launch> launches;

    JUCE_DECLARE_NON_COPYABLE (DefaultBrowserLauncher)
};

} // namespace korvanel
