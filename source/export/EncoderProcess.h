#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace korvanel
{

// One run of the external encoder: started directly with an argument vector
// (no shell), its standard output and error read through one pipe. Unlike a
// plain child process it tells a program that could not be executed from one
// that ran, and a clean exit from a death by signal. The process is reaped only
// by `finish`, so `kill` can never reach an unrelated process that reused the id.
class EncoderProcess
{
public:
    EncoderProcess() = default;
    ~EncoderProcess();

    // False when the program cannot be executed (missing, not executable, not a
    // program); nothing is left running then.
    bool start (const juce::StringArray& arguments);

    // Reads until the process closes its output; keeps at most `maxBytes`.
    juce::String readAllOutput (size_t maxBytes = 65536);

    // Blocks until the process has ended, without reaping it.
    void waitForExit();

    // Ends the process at once; harmless once it has ended (it is still unreaped).
    void kill();

    // Reaps the ended process. True only for a normal exit with code 0.
    bool finish();

    // After `finish`: the signal that ended the process, or 0.
    int getTerminatingSignal() const noexcept { return terminatingSignal; }

    // True for an existing regular file (after following links) that this user may execute.
    static bool isExecutableFile (const juce::File& file);

private:
    pid_t pid = -1;
    int outputFd = -1;
    bool reaped = false;
    int terminatingSignal = 0;

    JUCE_DECLARE_NON_COPYABLE (EncoderProcess)
};

} // namespace korvanel
