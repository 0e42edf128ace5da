#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <initializer_list>
#include <optional>

// The binary layout of the saved state as tests build and take it apart: the
// tag "KVS2", the JSON text's byte count as a little-endian 32-bit number, the
// JSON text, then the raw media bytes.
namespace korvanel::testing
{

// A block in that layout; `lengthField` replaces the true JSON length.
inline juce::MemoryBlock makeStateBlock (const juce::String& json, std::initializer_list<juce::MemoryBlock> media = {},
                                         std::optional<juce::uint32> lengthField = {})
{
    juce::MemoryBlock block ("KVS2", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian (lengthField.value_or ((juce::uint32) json.getNumBytesAsUTF8()));
    block.append (&length, 4);
    block.append (json.toRawUTF8(), json.getNumBytesAsUTF8());

    for (const auto& bytes : media)
        block.append (bytes.getData(), bytes.getSize());

    return block;
}

// The length field of a block in the binary layout, unchecked against the
// block's size; nothing for a block in any other layout.
inline std::optional<juce::uint32> stateBlockJsonLength (const juce::MemoryBlock& block)
{
    if (block.getSize() <= 8 || std::memcmp (block.getData(), "KVS2", 4) != 0)
        return {};

    juce::uint32 length;
    std::memcpy (&length, static_cast<const char*> (block.getData()) + 4, 4);
    return juce::ByteOrder::swapIfBigEndian (length);
}

} // namespace korvanel::testing
