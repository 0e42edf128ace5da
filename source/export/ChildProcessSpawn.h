#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <vector>

namespace korvanel
{

// Starts a child process straight from an argument vector (never through a
// shell, never fork without exec inside a host). The child reads its standard
// input from /dev/null and gets the signal handling of a fresh process, whatever
// the host has blocked or ignored. What else it sees is the caller's choice.
struct ChildProcessSpawn
{
    enum class Output
    {
        inherited,   // standard output and error stay this process's
        discarded,   // both go to /dev/null
        toDescriptor // both go to `outputDescriptor`
    };

    juce::StringArray arguments;        // the program first
    bool searchPath = false;            // look a bare program name up on PATH
    Output output = Output::inherited;
    int outputDescriptor = -1;

    // Become descriptors 3, 4, ... in the child, in this order. Each must be
    // above 2 + their count, so that no copy overwrites another's source.
    std::vector<int> passedDescriptors;

    // Closes everything else this process has open in the child.
    bool closeOtherDescriptors = true;

    // Makes the child the leader of a new process group (its id is the
    // child's process id), which the processes it starts join unless they
    // leave it, so that they can all be signalled together.
    bool newProcessGroup = false;

    // The child's process id, or 0 when it could not be started (errno then
    // says why).
    pid_t start() const;
};

} // namespace korvanel
