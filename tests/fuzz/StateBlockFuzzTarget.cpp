// libFuzzer target: any bytes as a saved state block. The reader must never
// touch memory outside the block or misbehave, and whatever it accepts must
// come back through the processor's own writer into a fresh reader.

#include "FuzzTargetSupport.h"
#include "ProcessorFixture.h"

#include <climits>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    korvanel::fuzzing::startJuceOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static const auto reader = korvanel::testing::makeProcessor();
    static const auto checker = korvanel::testing::makeProcessor();

    if (size > (size_t) INT_MAX)
        return 0;

    const auto generation = reader->stateGeneration.load();
    reader->setStateInformation (data, (int) size);

    if (reader->stateGeneration.load() == generation)
        return 0;

    juce::MemoryBlock saved;
    reader->getStateInformation (saved);
    const auto before = checker->stateGeneration.load();
    checker->setStateInformation (saved.getData(), (int) saved.getSize());

    if (checker->stateGeneration.load() != before + 1)
        korvanel::fuzzing::propertyBroken ("the writer produced a block its reader refuses");

    return 0;
}
