#pragma once

#include "ProcessorFixture.h"

#include <memory>

// Media for the saved-state benchmarks: bytes whose pages are all touched,
// and a processor whose three slots hold 40 MiB of them together.
namespace korvanel::benchmarks
{

constexpr size_t mib = 1024 * 1024;

inline juce::MemoryBlock touchedBytes (size_t size, int seed)
{
    juce::MemoryBlock bytes (size);

    for (size_t i = 0; i < size; i += 512)
        bytes[i] = (char) (i / 512 + (size_t) seed);

    return bytes;
}

inline std::unique_ptr<KorvanelProcessor> processorWith40MiB()
{
    auto processor = korvanel::testing::makeProcessor();
    const juce::ScopedLock lock (processor->mediaLock);
    processor->mediaSlots[0].data = touchedBytes (30 * mib, 1);
    processor->mediaSlots[0].name = "clip.mp4";
    processor->mediaSlots[1].data = touchedBytes (8 * mib, 2);
    processor->mediaSlots[1].name = "logo.png";
    processor->mediaSlots[2].data = touchedBytes (2 * mib, 3);
    processor->mediaSlots[2].name = "model.glb";
    return processor;
}

} // namespace korvanel::benchmarks
