#pragma once

#include <juce_core/juce_core.h>

// A payload the size of the editor's `host` event: 316 parameter values and
// a 48-band spectrum.
inline juce::var hostSizedPayload()
{
    auto* object = new juce::DynamicObject();
    auto* parameters = new juce::DynamicObject();
    for (int i = 0; i < 316; ++i)
        parameters->setProperty ("parameter" + juce::String (i), i * 0.37);
    object->setProperty ("parameters", juce::var (parameters));
    juce::Array<juce::var> bands;
    for (int i = 0; i < 48; ++i)
        bands.add (i / 48.0);
    object->setProperty ("spectrum", bands);
    return juce::var (object);
}
