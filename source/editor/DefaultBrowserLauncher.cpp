#include "DefaultBrowserLauncher.h"

#include "../export/ChildProcessSpawn.h"
#include "../processor/WebAddress.h"

#include <cerrno>
#include <sys/wait.h>

#include <utility>

#ifndef KORVANEL_PROFILE_URL
 #define KORVANEL_PROFILE_URL "https://www.instagram.com/korvanel.visuals/"
#endif

namespace korvanel
{

DefaultBrowserLauncher::~DefaultBrowserLauncher()
{
    // Reap whatever has finished; a browser still running is left alone.
    for (auto& launch : launches)
    {
        int status = 0;
        waitpid (launch.pid, &status, WNOHANG);
    }
}

void DefaultBrowserLauncher::open (const juce::String& address, Completion onFinished)
{
    ChildProcessSpawn spawn;
    spawn.arguments = { "xdg-open", address };
    spawn.searchPath = true;
    spawn.output = ChildProcessSpawn::Output::discarded;
    spawn.closeOtherDescriptors = false;
    const auto pid = spawn.start();

    if (pid == 0)
    {
        if (onFinished)
            onFinished (false);

        return;
    }

    launches.push_back ({ pid, juce::Time::getMillisecondCounterHiRes(), std::move (onFinished) });
}

void DefaultBrowserLauncher::poll()
{
    if (launches.empty())
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();

    // Completions run after the list is settled, so one may start a new launch.
    std::vector<std::pair<Completion, bool>> finished;

    for (auto it = launches.begin(); it != launches.end();)
    {
        int status = 0;
        pid_t result = 0;

        do
            result = waitpid (it->pid, &status, WNOHANG);
        while (result < 0 && errno == EINTR);

        if (result == it->pid || result < 0)
        {
            // A host that ignores SIGCHLD has its children reaped for it (ECHILD):
            // the status is unknown then, and no failure is claimed.
            const bool opened = result < 0 ? errno == ECHILD
                                           : WIFEXITED (status) && WEXITSTATUS (status) == 0;

            if (it->completion)
                finished.emplace_back (std::exchange (it->completion, nullptr), opened);

            it = launches.erase (it);
            continue;
        }

        if (it->completion && now - it->startMs > assumeOpenedAfterMs)
            finished.emplace_back (std::exchange (it->completion, nullptr), true);

        ++it;
    }

    for (auto& [completion, opened] : finished)
        if (completion)
            completion (opened);
}

juce::String DefaultBrowserLauncher::getProfileAddress()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("KORVANEL_PROFILE_URL", {});
    return isHttpAddress (fromEnvironment) ? fromEnvironment : juce::String (KORVANEL_PROFILE_URL);
}

} // namespace korvanel
