/*
 * Starts real child processes through ChildProcessSpawn and checks what each one is given: signal
 * mask and ignored signals, open descriptors, standard streams and the way its program is looked
 * up. The signal and descriptor cases go through outputOf, which puts the child's output on a
 * pipe, reads it to the end and then reaps the child. The stream cases call start themselves and
 * judge by the exit code of a small shell check. A failed start gives pid 0 and leaves the reason
 * in errno.
 */
#include "export/ChildProcessSpawn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvanel;

// Children are shells or small tools that look at their own /proc entry, so
// each case sees what the started program itself was given.
namespace
{
// A child ended by a signal gives -1, which no normal exit code can equal, so a comparison with 0
// catches crashes too.
int waitForExitCode (pid_t pid)
{
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

// Runs `spawn` with its output on a pipe and returns what it wrote.
juce::String outputOf (ChildProcessSpawn spawn)
{
    int fds[2];
    // Close-on-exec keeps the started program from inheriting the pipe under its own numbers,
    // which could be 3 or 4, the very ones the descriptor cases look at.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return "no pipe";

    spawn.output = ChildProcessSpawn::Output::toDescriptor;
    spawn.outputDescriptor = fds[1];
    // Our copy of the write end has to be closed between start and the read loop: read reports the
    // end only when no write end is open, so the loop would otherwise never finish.
    const auto pid = spawn.start();
    ::close (fds[1]);

    juce::MemoryOutputStream text;
    char block[256];
    ssize_t count;
    while ((count = ::read (fds[0], block, sizeof (block))) > 0)
        text.write (block, (size_t) count);

    ::close (fds[0]);

    if (pid == 0)
        return "not started";

    // Waiting comes after reading, because a child that fills the pipe blocks until someone reads
    // and would never exit.
    waitForExitCode (pid);
    return text.toString();
}

// A descriptor this process has open and would hand on (no close-on-exec), above `floor`.
struct InheritableDescriptor
{
    // F_DUPFD picks the lowest free number from `floor` upwards and clears close-on-exec on the
    // copy, which is what makes it inheritable.
    explicit InheritableDescriptor (int floor) : fd (::fcntl (::open ("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD, floor)) {}
    ~InheritableDescriptor() { ::close (fd); }
    int fd;
};
} // namespace

TEST (ChildProcessSpawn, ChildStartsWithTheSignalHandlingOfAFreshProcess)
{
    // A host may ignore SIGPIPE and block others on the thread that starts the child.
    const auto previousPipe = ::signal (SIGPIPE, SIG_IGN);
    sigset_t blocked, previousMask;
    sigemptyset (&blocked);
    sigaddset (&blocked, SIGTERM);
    sigaddset (&blocked, SIGUSR1);
    ::pthread_sigmask (SIG_BLOCK, &blocked, &previousMask);

    ChildProcessSpawn spawn;
    spawn.arguments = { "/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status" };
    const auto status = outputOf (spawn);

    ::pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    ::signal (SIGPIPE, previousPipe);

    const auto maskOf = [&] (const char* name)
    {
        // The masks are printed in hex. A missing line, as after "not started", becomes all ones,
        // so it fails the checks instead of passing for an empty mask.
        const auto line = status.fromFirstOccurrenceOf (name, false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        return line.isEmpty() ? ~0ull : (unsigned long long) line.getHexValue64();
    };

    EXPECT_EQ (maskOf ("SigBlk:"), 0ull) << status;
    // Signal n is bit n - 1, so SIGPIPE (13) is 0x1000. Only that bit is tested, since the test
    // run itself may have been started with other signals ignored.
    EXPECT_EQ (maskOf ("SigIgn:") & (1ull << (SIGPIPE - 1)), 0ull) << status;
}

TEST (ChildProcessSpawn, PassesOnlyTheDescriptorsAskedFor)
{
    InheritableDescriptor first (20), second (21), stray (22);

    struct Case
    {
        const char* label;
        std::vector<int> passed;
        bool closeOthers;
        bool checksThreeAndFour; // this process may have its own 3 and 4 open
        juce::String expectedOpen;
    };

    const Case cases[] = {
        { "two passed", { first.fd, second.fd }, true, true, "3 4 " },
        { "none passed", {}, true, true, "" },
        { "others kept", {}, false, false, "stray " },
    };

    for (const auto& c : cases)
    {
        ChildProcessSpawn spawn;
        spawn.arguments = { "/bin/sh", "-c",
                            juce::String (c.checksThreeAndFour ? "for fd in 3 4; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done;" : "")
                                + "[ -e /proc/$$/fd/" + juce::String (stray.fd) + " ] && printf 'stray ';"
                                + "exit 0" };
        // Descriptors such as 20 and 21 turn up in the child as 3 and 4, while the stray one is
        // looked for under its unchanged number.
        spawn.passedDescriptors = c.passed;
        spawn.closeOtherDescriptors = c.closeOthers;
        EXPECT_EQ (outputOf (spawn), c.expectedOpen) << c.label;
    }
}

TEST (ChildProcessSpawn, StandardStreamsAndProgramLookUp)
{
    // Exit code 0 when the shell's streams are what the case expects.
    struct Case
    {
        const char* label;
        const char* program;
        bool searchPath;
        ChildProcessSpawn::Output output;
        // `-ef` is true when both paths lead to the same file. $PPID is this test process, so
        // "inherited" compares the child's streams with ours; input is /dev/null even then.
        const char* check;
        bool starts;
    };

    const Case cases[] = {
        { "discarded", "/bin/sh", false, ChildProcessSpawn::Output::discarded,
          "[ /proc/$$/fd/0 -ef /dev/null ] && [ /proc/$$/fd/1 -ef /dev/null ] && [ /proc/$$/fd/2 -ef /dev/null ]", true },
        { "inherited", "/bin/sh", false, ChildProcessSpawn::Output::inherited,
          "[ /proc/$$/fd/0 -ef /dev/null ] && [ /proc/$$/fd/1 -ef /proc/$PPID/fd/1 ] && [ /proc/$$/fd/2 -ef /proc/$PPID/fd/2 ]", true },
        { "found on PATH", "sh", true, ChildProcessSpawn::Output::discarded, "exit 0", true },
        { "bare name without PATH look-up", "sh", false, ChildProcessSpawn::Output::discarded, "exit 0", false },
        { "missing program", "/nonexistent/program", false, ChildProcessSpawn::Output::discarded, "exit 0", false },
    };

    for (const auto& c : cases)
    {
        ChildProcessSpawn spawn;
        spawn.arguments = { c.program, "-c", c.check };
        spawn.searchPath = c.searchPath;
        spawn.output = c.output;
        // Cleared so that an older error cannot pass for the reason start gives.
        errno = 0;
        const auto pid = spawn.start();

        ASSERT_EQ (pid != 0, c.starts) << c.label;

        // A program that cannot be started says why.
        if (pid == 0)
            EXPECT_EQ (errno, ENOENT) << c.label;

        if (pid != 0)
        {
            EXPECT_EQ (waitForExitCode (pid), 0) << c.label;
        }
    }

    errno = 0;
    EXPECT_EQ (ChildProcessSpawn().start(), 0) << "no arguments";
    EXPECT_EQ (errno, EINVAL) << "no arguments";
}
