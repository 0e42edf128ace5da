#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace korvanel::testing
{

struct RunningProcess
{
    int parent = 0;
    int group = 0;
    char state = '?'; // 'Z' for a zombie
    juce::String name; // the command name, as the kernel keeps it (15 characters at most)
};

// Every process running now, by id, as /proc lists them.
inline std::map<int, RunningProcess> runningProcesses()
{
    std::map<int, RunningProcess> processes;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;

        // The command name in parentheses may hold anything, blanks included.
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");
        if (fields.size() < 3)
            continue; // gone meanwhile

        processes[pid] = { fields[1].getIntValue(), fields[2].getIntValue(), fields[0].isEmpty() ? '?' : (char) fields[0][0],
                           stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false) };
    }

    return processes;
}

} // namespace korvanel::testing
