#include "HelperReaper.h"

#include "WebViewConnection.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace korvanel
{

namespace
{

using Clock = std::chrono::steady_clock;

// The process's state letter and group from /proc/<pid>/stat; false when the
// process has gone.
bool readProcessGroup (const char* pidText, char& state, long& group)
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/%s/stat", pidText);

    auto* file = std::fopen (path, "r");

    if (file == nullptr)
        return false;

    char text[1024];
    const auto length = std::fread (text, 1, sizeof (text) - 1, file);
    std::fclose (file);
    text[length] = 0;

    // The command name in parentheses may hold anything, blanks included.
    const auto* afterName = std::strrchr (text, ')');
    long parent = 0;
    return afterName != nullptr && std::sscanf (afterName + 1, " %c %ld %ld", &state, &parent, &group) == 3;
}

class Reaper
{
public:
    ~Reaper()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }

        wake.notify_all();

        if (thread.joinable())
            thread.join();

        // The library is going away or the program ends: nothing may stay.
        for (auto& entry : entries)
        {
            ::kill (-entry.pid, SIGKILL);
            reap (entry);
        }
    }

    void adopt (std::shared_ptr<WebViewConnection> connection)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (stopping)
                return;

            entries.push_back ({ connection->getProcessId(), std::move (connection), Clock::now() + helperGrace });

            if (! thread.joinable())
                thread = std::thread ([this] { run(); });
        }

        wake.notify_all();
    }

    int pendingCount()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) entries.size() + (int) inHand;
    }

private:
    struct Entry
    {
        pid_t pid;
        std::shared_ptr<WebViewConnection> connection;
        Clock::time_point deadline; // for the helper, then for the rest of its group
        bool exited = false;
        bool killed = false;
    };

    static constexpr auto pollInterval = std::chrono::milliseconds (10);
    static constexpr auto helperGrace = std::chrono::milliseconds (HelperReaper::helperGraceMs);
    static constexpr auto groupGrace = std::chrono::milliseconds (HelperReaper::groupGraceMs);

    void run()
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            wake.wait_for (lock, pollInterval, [this] { return stopping; });

            if (stopping)
                return;

            // Entries are looked at without the lock, so that adopting never
            // waits for a scan of /proc.
            std::vector<Entry> batch;
            batch.swap (entries);
            inHand = batch.size();
            lock.unlock();

            std::vector<Entry> stillPending;

            for (auto& entry : batch)
                if (! step (entry))
                    stillPending.push_back (std::move (entry));

            lock.lock();
            inHand = 0;

            for (auto& entry : stillPending)
                entries.push_back (std::move (entry));
        }
    }

    // One look at a helper; true once it is gone for good.
    static bool step (Entry& entry)
    {
        const auto now = Clock::now();

        if (! entry.exited)
        {
            // The helper is not waited for yet (WNOWAIT): while it stays a
            // zombie its process id, which names its group, cannot be reused.
            siginfo_t info {};
            const auto result = ::waitid (P_PID, (id_t) entry.pid, &info, WEXITED | WNOHANG | WNOWAIT);

            // ECHILD: someone else waited for it (a host that reaps every child).
            if ((result == 0 && info.si_pid == entry.pid) || (result != 0 && errno == ECHILD))
            {
                entry.exited = true;
                entry.deadline = now + groupGrace;
            }
            else if (now >= entry.deadline && ! entry.killed)
            {
                ::kill (-entry.pid, SIGKILL);
                entry.killed = true;
            }

            if (! entry.exited)
                return false;
        }

        if (HelperReaper::countGroupMembers (entry.pid) > 0)
        {
            if (now < entry.deadline)
                return false;

            ::kill (-entry.pid, SIGKILL);

            if (HelperReaper::countGroupMembers (entry.pid) > 0)
                return false;
        }

        reap (entry);
        return true;
    }

    static void reap (Entry& entry)
    {
        int status = 0;
        while (::waitpid (entry.pid, &status, 0) < 0 && errno == EINTR) {}
        entry.connection->joinThreads();
        entry.connection.reset();
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Entry> entries;
    size_t inHand = 0;
    bool stopping = false;
    std::thread thread;
};

Reaper& reaper()
{
    static Reaper instance;
    return instance;
}

} // namespace

namespace HelperReaper
{

void adopt (std::shared_ptr<WebViewConnection> connection)
{
    reaper().adopt (std::move (connection));
}

int pendingCount()
{
    return reaper().pendingCount();
}

int countGroupMembers (pid_t group)
{
    int count = 0;

    if (auto* folder = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (folder))
        {
            if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
                continue;

            char state = 0;
            long processGroup = 0;

            if (std::atol (entry->d_name) != (long) group && readProcessGroup (entry->d_name, state, processGroup)
                && processGroup == (long) group && state != 'Z' && state != 'X')
                ++count;
        }

        ::closedir (folder);
    }

    return count;
}

} // namespace HelperReaper

} // namespace korvanel
