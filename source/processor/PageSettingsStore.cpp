#include "KorvanelProcessor.h"

namespace korvanel
{

namespace
{
const juce::Identifier keepMediaKey ("keepMedia");
const juce::Identifier imageDataKey ("imageData");
const juce::Identifier logoDataKey ("logoData");

// A member the page left out or sent empty, which the stored picture fills.
bool isMissingPicture (const juce::DynamicObject& object, const juce::Identifier& key)
{
    if (! object.hasProperty (key))
        return true;

    const auto& value = object.getProperty (key);
    return value.isVoid() || value.toString().isEmpty();
}
} // namespace

void KorvanelProcessor::setUiState (const juce::var& value)
{
    if (! value.isObject() || value.getDynamicObject() == nullptr)
        return;

    // Our own deep copy: neither the caller's object nor ours can change the
    // other later on. Built before the lock, as it may be large.
    auto incoming = value.clone();
    auto* object = incoming.getDynamicObject();

    const juce::ScopedLock lock (uiLock);

    if ((bool) object->getProperty (keepMediaKey) && uiState.isObject())
    {
        const auto* stored = uiState.getDynamicObject();

        for (const auto& key : { imageDataKey, logoDataKey })
            if (isMissingPicture (*object, key))
                object->setProperty (key, stored != nullptr ? stored->getProperty (key) : juce::var());

        object->removeProperty (keepMediaKey);
    }

    uiState = std::move (incoming);
}

void KorvanelProcessor::replaceUiState (const juce::var& value)
{
    if (! value.isObject() || value.getDynamicObject() == nullptr)
        return;

    auto copy = value.clone();
    const juce::ScopedLock lock (uiLock);
    uiState = std::move (copy);
}

juce::var KorvanelProcessor::getUiState() const
{
    juce::var stored;

    {
        const juce::ScopedLock lock (uiLock);
        stored = uiState;
    }

    // A stored object is never changed once stored (dropEmbeddedMedia replaces
    // it), so it can be copied outside the lock. The deep copy is the caller's
    // own; the strings inside are shared, not copied.
    return stored.clone();
}

void KorvanelProcessor::dropEmbeddedMedia (int slotIndex)
{
    if (slotIndex != 0 && slotIndex != 1)
        return;

    const auto& key = slotIndex == 0 ? imageDataKey : logoDataKey;
    const juce::ScopedLock lock (uiLock);

    if (auto* object = uiState.getDynamicObject(); object != nullptr && object->hasProperty (key))
    {
        auto* replacement = new juce::DynamicObject (*object);
        replacement->removeProperty (key);
        uiState = juce::var (replacement);
    }
}

juce::var KorvanelProcessor::getRestorePayload() const
{
    const auto stored = getUiState();
    auto* payload = new juce::DynamicObject();
    juce::var result (payload);

    if (auto* object = stored.getDynamicObject())
    {
        payload->setProperty ("settings", object->getProperty ("settings"));
        payload->setProperty ("planSeed", object->getProperty ("planSeed"));
    }

    payload->setProperty ("media", getMediaInfo());
    return result;
}

juce::var KorvanelProcessor::getRestoreMediaPayload() const
{
    const auto stored = getUiState();
    auto* payload = new juce::DynamicObject();
    juce::var result (payload);

    if (auto* object = stored.getDynamicObject())
    {
        payload->setProperty (imageDataKey, object->getProperty (imageDataKey));
        payload->setProperty (logoDataKey, object->getProperty (logoDataKey));
    }

    return result;
}

} // namespace korvanel
