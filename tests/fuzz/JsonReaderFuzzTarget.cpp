// libFuzzer target: any bytes as outside JSON text. Whatever the reader
// accepts, the program's JSON writer turns into text the reader accepts
// again, and from then on reading and writing change nothing.

#include "FuzzTargetSupport.h"
#include "parameters/JsonReader.h"
#include "parameters/JsonText.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    juce::var value;

    if (korvanel::readJson (data, size, value).failed())
        return 0;

    // The first writing may still change a value's kind (a -0 read as a
    // whole number); the second must not.
    const auto once = korvanel::toJsonText (value);
    juce::var again;

    if (korvanel::readJson (once.toRawUTF8(), once.getNumBytesAsUTF8(), again).failed())
        korvanel::fuzzing::propertyBroken ("the writer produced text the reader refuses");

    const auto twice = korvanel::toJsonText (again);
    juce::var third;

    if (korvanel::readJson (twice.toRawUTF8(), twice.getNumBytesAsUTF8(), third).failed()
        || korvanel::toJsonText (third) != twice)
        korvanel::fuzzing::propertyBroken ("reading and writing again changed the text");

    return 0;
}
