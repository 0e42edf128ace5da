/*
 * Turns a filled-in ChildProcessSpawn into one posix_spawn or posix_spawnp call. start() first
 * records the descriptor changes to make in the child, then builds the argument vector, then the
 * signal and process group attributes. The two small structs own the C objects behind this and
 * destroy them when start() returns, whether or not the spawn succeeded.
 */
#include "ChildProcessSpawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace korvanel
{

namespace
{
struct FileActions
{
    FileActions() { posix_spawn_file_actions_init (&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy (&actions); }

    posix_spawn_file_actions_t actions;
};

struct SpawnAttributes
{
    explicit SpawnAttributes (bool newProcessGroup)
    {
        posix_spawnattr_init (&attributes);
        sigset_t none, defaults;
        sigemptyset (&none);
        sigemptyset (&defaults);

        // Handlers never survive exec, but blocked and ignored signals do.
        for (int signal : { SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ })
            sigaddset (&defaults, signal);

        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

        if (newProcessGroup)
        {
            // Group 0 stands for the child's own process id; the value has no effect unless the
            // flag below is set too.
            posix_spawnattr_setpgroup (&attributes, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }

        posix_spawnattr_setflags (&attributes, flags);
    }

    ~SpawnAttributes() { posix_spawnattr_destroy (&attributes); }

    posix_spawnattr_t attributes;
};
} // namespace

pid_t ChildProcessSpawn::start() const
{
    if (arguments.isEmpty())
    {
        errno = EINVAL;
        return 0;
    }

    FileActions files;
    auto* actions = &files.actions;
    posix_spawn_file_actions_addopen (actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    for (int stream : { STDOUT_FILENO, STDERR_FILENO })
    {
        if (output == Output::discarded)
            posix_spawn_file_actions_addopen (actions, stream, "/dev/null", O_WRONLY, 0);
        else if (output == Output::toDescriptor)
            posix_spawn_file_actions_adddup2 (actions, outputDescriptor, stream);
    }

    int target = STDERR_FILENO + 1;

    // The child carries out these actions in the order they were added. Two passed descriptors
    // land on 3 and 4 and leave target at 5, so the close that follows must come last and start
    // there.
    for (auto fd : passedDescriptors)
        posix_spawn_file_actions_adddup2 (actions, fd, target++);

    if (closeOtherDescriptors)
        posix_spawn_file_actions_addclosefrom_np (actions, target);

    // argv points into these strings, so they must all be in place before the first pointer is
    // taken and must outlive the spawn call.
    std::vector<std::string> storage;
    storage.reserve ((size_t) arguments.size());

    for (const auto& argument : arguments)
        storage.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& argument : storage)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    SpawnAttributes signals (newProcessGroup);
    pid_t pid = 0;
    const auto error = searchPath ? posix_spawnp (&pid, argv[0], actions, &signals.attributes, argv.data(), environ)
                                  : posix_spawn (&pid, argv[0], actions, &signals.attributes, argv.data(), environ);

    // The spawn functions return their error code rather than setting errno, where start() reports
    // it.
    if (error != 0)
    {
        errno = error;
        return 0;
    }

    return pid;
}

} // namespace korvanel
