#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>

namespace korvanel::testing
{

// Sets an environment variable for the lifetime of the object, then puts back
// what was there before (or removes it, when it was not set).
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, const juce::String& value) : name (nameToSet)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        else
            hadValue = false;

        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironment()
    {
        if (hadValue)
            ::setenv (name, previous.c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::string previous;
    bool hadValue = true;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironment)
};

} // namespace korvanel::testing
