#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace korvanel
{

enum class ParameterKind : int32_t
{
    Float = 0,
    Bool = 1,
    Choice = 2
};

// One row of the fixed parameter catalogue. Values are in the parameter's own
// unit; bool rows use 0 and 1, choice rows the index into `choiceValues`.
struct ParameterSpec
{
    juce::String id;
    juce::String name;
    ParameterKind kind;
    float min;
    float max;
    float step;
    float defaultValue;
    juce::StringArray choiceValues;
    juce::StringArray choiceLabels;
};

// The 316 rows in catalogue order. Built on first use, read-only afterwards and
// safe to read from any thread.
const std::vector<ParameterSpec>& getParameterSpecs();

} // namespace korvanel
