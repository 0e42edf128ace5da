#include "KorvanelProcessor.h"

#include "../parameters/ParameterConversions.h"

namespace korvanel
{

namespace
{
constexpr int maxJsonBytes = 16777216;
} // namespace

void KorvanelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto* root = new juce::DynamicObject();
    juce::var document (root);

    root->setProperty ("korvanelStateVersion", 2);

    {
        const juce::ScopedLock lock (uiLock);
        root->setProperty ("ui", uiState);
    }

    root->setProperty ("parameters", parametersToVar (parameterState));
    root->setProperty ("mediaPaths", juce::var (new juce::DynamicObject()));

    const auto json = juce::JSON::toString (document, true, 15);
    destData.replaceAll (json.toRawUTF8(), json.getNumBytesAsUTF8());
}

void KorvanelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || sizeInBytes >= maxJsonBytes)
        return;

    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (data), sizeInBytes));

    if (! parsed.isObject() || parsed.getDynamicObject() == nullptr)
        return;

    const bool currentLayout = parsed.hasProperty ("korvanelStateVersion");
    const auto pageSettings = currentLayout ? parsed["ui"] : parsed;
    const auto values = currentLayout ? parsed["parameters"] : parsed["settings"];

    {
        const juce::ScopedLock lock (uiLock);
        uiState = pageSettings;
    }

    applyParametersFromVar (parameterState, values, false, true);
    setParameterFromVar (parameterState, "strobe", false, false, false);
    stateGeneration.fetch_add (1);
}

} // namespace korvanel
