#pragma once

#include <juce_core/juce_core.h>

namespace korvanel
{

// One stored media item: the background, the logo or the 3D model. All fields are
// guarded by the processor's media lock.
struct MediaSlot
{
    juce::MemoryBlock data;
    juce::MemoryBlock pendingData;
    juce::String mime;
    juce::String name;
    juce::String pendingMime;
    juce::String pendingName;
    juce::String path;
    int32_t rev = 0;
    bool uploading = false;
};

// "logo" is 1, "model" is 2 and every other name, the empty one included, is the
// background slot 0. Exact and case-sensitive.
int mediaSlotIndex (const juce::String& slotName);

} // namespace korvanel
