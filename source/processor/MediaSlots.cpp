#include "KorvanelProcessor.h"

namespace korvanel
{

int mediaSlotIndex (const juce::String& slotName)
{
    if (slotName == "logo")
        return 1;

    if (slotName == "model")
        return 2;

    return 0;
}

bool KorvanelProcessor::getMediaData (const juce::String& slotName, juce::MemoryBlock& bytes, juce::String& mime) const
{
    const juce::ScopedLock lock (mediaLock);
    const auto& slot = mediaSlots[(size_t) mediaSlotIndex (slotName)];

    if (slot.data.isEmpty())
        return false;

    bytes = slot.data;
    mime = slot.mime.isEmpty() ? juce::String ("application/octet-stream") : slot.mime;
    return true;
}

} // namespace korvanel
