#include "DefaultBrowserLauncher.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <utility>

extern char** environ;

#ifndef KORVANEL_PROFILE_URL
 #define KORVANEL_PROFILE_URL "https://www.instagram.com/korvanel.visuals/"
#endif

namespace korvanel
{

namespace
{
bool isWebAddress (const juce::String& text)
{
    if (! (text.startsWithIgnoreCase ("https://") || text.startsWithIgnoreCase ("http://")))
        return false;

    for (auto c : text)
        if (c <= ' ' || c == 0x7f)
            return false;

    return true;
}

// Starts `program` (looked up on PATH) with the given arguments, its standard
// streams on /dev/null and default signal handling; returns 0 when it could not
// be started.
pid_t spawnDetachedFromStreams (const char* program, const juce::String& argument)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init (&actions);
    posix_spawnattr_init (&attributes);

    for (int stream : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        posix_spawn_file_actions_addopen (&actions, stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);

    // Hosts may block signals or ignore SIGPIPE; the browser should not inherit that.
    sigset_t noSignals, defaults;
    sigemptyset (&noSignals);
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setsigdefault (&attributes, &defaults);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const juce::String programName (program);
    char* argv[] = { const_cast<char*> (programName.toRawUTF8()), const_cast<char*> (argument.toRawUTF8()), nullptr };
    pid_t pid = 0;
    const int error = posix_spawnp (&pid, program, &actions, &attributes, argv, environ);

    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return error == 0 ? pid : 0;
}
} // namespace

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
    const auto pid = spawnDetachedFromStreams ("xdg-open", address);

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
    return isWebAddress (fromEnvironment) ? fromEnvironment : juce::String (KORVANEL_PROFILE_URL);
}

} // namespace korvanel
