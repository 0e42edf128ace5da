/*
 * Runs one child program with its output captured through a pipe, and reports how it ended. After
 * start(), readAllOutput() drains the pipe to its end, waitForExit() blocks until the process is
 * dead but leaves it as a zombie, and finish() collects its status. The reaped flag ties these
 * together: once it is set, the process id is not signalled or waited for again.
 */
#include "EncoderProcess.h"

#include "ChildProcessSpawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace korvanel
{

namespace
{
juce::String textFromBytes (const std::vector<char>& bytes)
{
    if (bytes.empty())
        return {};

    if (juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());

    // Not UTF-8: keep the ASCII and mark everything else.
    juce::String text;
    text.preallocateBytes (bytes.size());

    // One question mark per byte, so a two-byte character gives two; a zero byte becomes one as
    // well.
    for (auto c : bytes)
        text += (c > 0 && (unsigned char) c < 0x80) ? (juce::juce_wchar) c : (juce::juce_wchar) '?';

    return text;
}
} // namespace

EncoderProcess::~EncoderProcess()
{
    // Without this a process still running would outlive the object, and an ended one would stay a
    // zombie.
    if (pid > 0 && ! reaped)
    {
        kill();
        waitForExit();
        finish();
    }

    if (outputFd >= 0)
        ::close (outputFd);
}

bool EncoderProcess::start (const juce::StringArray& arguments)
{
    // pid keeps its value after finish(), so an object runs one process at most; after a failed
    // start it may be tried again.
    if (arguments.isEmpty() || pid > 0)
        return false;

    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    ChildProcessSpawn spawn;
    spawn.arguments = arguments;
    spawn.output = ChildProcessSpawn::Output::toDescriptor;
    spawn.outputDescriptor = fds[1];
    // The parent's copy of the write end is closed right after this, or readAllOutput() would
    // never see the end of the pipe.
    const auto child = spawn.start();
    ::close (fds[1]);

    if (child == 0)
    {
        ::close (fds[0]);
        return false;
    }

    pid = child;
    outputFd = fds[0];
    reaped = false;
    return true;
}

juce::String EncoderProcess::readAllOutput (size_t maxBytes)
{
    std::vector<char> kept;

    if (outputFd < 0)
        return {};

    char block[4096];

    for (;;)
    {
        const auto count = ::read (outputFd, block, sizeof (block));

        if (count < 0 && errno == EINTR)
            continue;

        if (count <= 0)
            break;

        // Reading goes on past the limit so that the process cannot block on a full pipe. With
        // 65000 of 65536 bytes kept, a full block adds 536 and later ones nothing.
        const auto room = maxBytes - juce::jmin (maxBytes, kept.size());
        kept.insert (kept.end(), block, block + juce::jmin ((size_t) count, room));
    }

    ::close (outputFd);
    outputFd = -1;
    return textFromBytes (kept);
}

void EncoderProcess::waitForExit()
{
    if (pid <= 0 || reaped)
        return;

    siginfo_t info {};

    while (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
    {
    }
}

void EncoderProcess::kill()
{
    if (pid > 0 && ! reaped)
        ::kill (pid, SIGKILL);
}

bool EncoderProcess::finish()
{
    if (pid <= 0 || reaped)
        return false;

    int status = 0;
    pid_t result;

    do
        result = ::waitpid (pid, &status, 0);
    while (result < 0 && errno == EINTR);

    // Set even when waitpid failed, so that kill() no longer uses this id.
    reaped = true;

    if (result != pid)
        return false;

    if (WIFSIGNALED (status))
    {
        terminatingSignal = WTERMSIG (status);
        return false;
    }

    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

bool EncoderProcess::isExecutableFile (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return false;

    struct stat info {};
    // The regular file test matters because X_OK also succeeds on a directory that may be
    // searched.
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && ::access (path.toRawUTF8(), X_OK) == 0;
}

} // namespace korvanel
