#pragma once

#include "processor/KorvanelProcessor.h"

#include <gtest/gtest.h>

// Reading a processor's media slots under its lock and filling them the way
// the page does, for the tests of the slots, the loader, the search and the
// page settings store.
namespace korvanel::testing
{

inline juce::MemoryBlock slotData (KorvanelProcessor& processor, int index)
{
    const juce::ScopedLock lock (processor.mediaLock);
    return processor.mediaSlots[(size_t) index].data;
}

inline juce::String slotPath (KorvanelProcessor& processor, int index)
{
    const juce::ScopedLock lock (processor.mediaLock);
    return processor.mediaSlots[(size_t) index].path;
}

// Uploads `bytes` into a slot in one chunk and commits it.
inline void uploadMedia (KorvanelProcessor& processor, const juce::String& slot, const juce::MemoryBlock& bytes,
                         const juce::String& mime = "image/png", const juce::String& name = "file.png")
{
    ASSERT_TRUE (processor.beginMediaUpload (slot, mime, name, (juce::int64) bytes.getSize()));
    ASSERT_TRUE (processor.appendMediaChunk (slot, juce::Base64::toBase64 (bytes.getData(), bytes.getSize())));
    ASSERT_TRUE (processor.finishMediaUpload (slot));
}

} // namespace korvanel::testing
