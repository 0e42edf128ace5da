#pragma once

#include <juce_core/juce_core.h>

#include <iostream>
#include <string>

namespace korvanel::testing
{

// The end-to-end programs print one line per check and end with a summary;
// their exit code says whether every check passed.
inline int& failedChecks()
{
    static int count = 0;
    return count;
}

inline void check (bool condition, const juce::String& what)
{
    std::cout << (condition ? "ok   " : "FAIL ") << what << std::endl;
    failedChecks() += condition ? 0 : 1;
}

// Prints the summary line and returns the program's exit code.
inline int reportChecks()
{
    const auto failures = failedChecks();
    std::cout << (failures == 0 ? "all checks passed" : "checks failed: " + std::to_string (failures)) << std::endl;
    return failures == 0 ? 0 : 1;
}

} // namespace korvanel::testing
