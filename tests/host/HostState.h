#pragma once

// The VST3 host's state of a Korvanel instance, taken apart and put together:
// the host's XML around the component state, JUCE's wrapper trailer after the
// plug-in's own block, and that block's layout.

#include <juce_audio_processors/juce_audio_processors.h>

#include "StateBlockLayout.h"

#include <cstring>
#include <memory>

namespace korvanel::testing
{

inline constexpr const char* wrapperMagic = "JUCEPrivateData";

// The plug-in's own block inside the component state: JUCE's VST3 wrapper
// appends its private data (8 zero bytes, the data, its 64-bit size, the magic).
inline juce::MemoryBlock withoutWrapperTrailer (const juce::MemoryBlock& componentState)
{
    const auto magicLength = std::strlen (wrapperMagic);
    const auto size = componentState.getSize();
    const auto* bytes = static_cast<const char*> (componentState.getData());

    if (size < magicLength + 16 || std::memcmp (bytes + size - magicLength, wrapperMagic, magicLength) != 0)
        return componentState;

    juce::uint64 privateSize;
    std::memcpy (&privateSize, bytes + size - magicLength - 8, 8);
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);

    if (privateSize > size - magicLength - 16)
        return componentState;

    return { bytes, size - magicLength - 16 - (size_t) privateSize };
}

inline juce::MemoryBlock wrapperTrailer (const juce::MemoryBlock& componentState)
{
    const auto ours = withoutWrapperTrailer (componentState);
    return { static_cast<const char*> (componentState.getData()) + ours.getSize(), componentState.getSize() - ours.getSize() };
}

// The host wraps the component state in its own XML; these reach into it.
inline std::unique_ptr<juce::XmlElement> hostXml (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    return juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
}

inline juce::MemoryBlock componentStateOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock component;

    if (auto* element = xml.getChildByName ("IComponent"))
        component.fromBase64Encoding (element->getAllSubText());

    return component;
}

inline void setHostState (juce::AudioPluginInstance& instance, const juce::XmlElement& xml)
{
    juce::MemoryBlock binary;
    juce::AudioProcessor::copyXmlToBinary (xml, binary);
    instance.setStateInformation (binary.getData(), (int) binary.getSize());
}

struct StateBlock
{
    juce::var json;
    juce::MemoryBlock media;
    bool binary = false;
};

inline StateBlock readStateBlock (const juce::MemoryBlock& block)
{
    StateBlock result;
    const auto* bytes = static_cast<const char*> (block.getData());

    if (const auto field = korvanel::testing::stateBlockJsonLength (block))
    {
        const auto length = *field;

        if ((size_t) length + 8 <= block.getSize())
        {
            result.binary = true;
            result.json = juce::JSON::parse (juce::String::fromUTF8 (bytes + 8, (int) length));
            result.media = juce::MemoryBlock (bytes + 8 + length, block.getSize() - 8 - length);
        }

        return result;
    }

    result.json = juce::JSON::parse (block.toString());
    return result;
}


// The host's XML `hostTemplate` with `component` as the component state.
inline juce::XmlElement withComponentState (const juce::XmlElement& hostTemplate, const juce::MemoryBlock& component)
{
    juce::XmlElement xml (hostTemplate);

    if (auto* element = xml.getChildByName ("IComponent"))
    {
        element->deleteAllTextElements();
        element->addTextElement (component.toBase64Encoding());
    }

    return xml;
}

} // namespace korvanel::testing
