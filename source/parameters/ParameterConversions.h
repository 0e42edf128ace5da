#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvanel
{

// One host parameter per catalogue row, in catalogue order.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// A new parameter values object holding all 316 identifiers in catalogue order:
// floats as numbers, bools as booleans, choices as their key strings.
juce::var parametersToVar (juce::AudioProcessorValueTreeState& state);

// Sets one parameter from a JSON value. Unknown identifiers, unknown choice keys,
// bool values of the wrong type and non-finite floats leave it unchanged; floats
// are clamped to the row's range and snapped to its step grid.
void setParameterFromVar (juce::AudioProcessorValueTreeState& state,
                          const juce::String& id,
                          const juce::var& value,
                          bool notifyHost,
                          bool gesture);

// Optionally resets every parameter to its default, then applies each identifier
// present in `values` in catalogue order (whatever the order of its properties).
void applyParametersFromVar (juce::AudioProcessorValueTreeState& state,
                             const juce::var& values,
                             bool notifyHost,
                             bool resetFirst);

} // namespace korvanel
