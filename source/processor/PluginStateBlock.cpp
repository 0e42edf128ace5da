#include "KorvanelProcessor.h"
#include "LargeBlocks.h"

#include "../parameters/JsonReader.h"
#include "../parameters/JsonText.h"
#include "../parameters/ParameterConversions.h"

#include <cstring>

namespace korvanel
{

namespace
{
constexpr char stateMagic[4] = { 'K', 'V', 'S', '2' };
constexpr size_t headerBytes = 8;

// The JSON of the binary layout may take 1 to 16 MiB; a bare JSON block must
// stay below 16 MiB.
constexpr size_t maxBinaryJsonBytes = 16777216;
constexpr size_t maxBareJsonBytes = maxBinaryJsonBytes - 1;

// No path on this system is longer; anything longer cannot name a file.
constexpr int maxPathBytes = 4096;

juce::var withoutEmbeddedPictures (const juce::var& pageSettings)
{
    auto* object = pageSettings.getDynamicObject();

    if (object == nullptr || ! (object->hasProperty ("imageData") || object->hasProperty ("logoData")))
        return pageSettings;

    auto* copy = new juce::DynamicObject (*object);
    copy->removeProperty ("imageData");
    copy->removeProperty ("logoData");
    return juce::var (copy);
}

juce::String unsavedMediaNotice (int slotIndex)
{
    static const char* const what[] = { "background", "logo", "3D model" };
    return juce::String ("The ") + what[slotIndex]
         + " is too large to be saved with the project and its file was not found on disk, so it will not come back.";
}

// The state document is written piece by piece straight into the block, so
// the large page settings text is never copied into a second string.
size_t byteCount (const juce::StringArray& pieces)
{
    size_t total = 0;

    for (const auto& piece : pieces)
        total += piece.getNumBytesAsUTF8();

    return total;
}

char* copyPieces (const juce::StringArray& pieces, char* destination)
{
    for (const auto& piece : pieces)
    {
        const auto bytes = piece.getNumBytesAsUTF8();
        std::memcpy (destination, piece.toRawUTF8(), bytes);
        destination += bytes;
    }

    return destination;
}
} // namespace

void KorvanelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto pageSettings = getUiState();
    const auto parametersText = toJsonText (parametersToVar (parameterState));

    // Which slots a later load could read again from their file. The disk is
    // asked before the media lock is taken.
    std::array<juce::String, 3> checkedPaths;
    std::array<bool, 3> findable {};

    {
        const juce::ScopedLock lock (mediaLock);

        for (size_t i = 0; i < checkedPaths.size(); ++i)
            checkedPaths[i] = mediaSlots[i].path;
    }

    for (size_t i = 0; i < checkedPaths.size(); ++i)
    {
        const juce::File file (isLoadableMediaPath ((int) i, checkedPaths[i]) ? checkedPaths[i] : juce::String());
        findable[i] = file.existsAsFile() && file.getSize() >= 1 && file.getSize() <= mediaLimits::maxFileBytes;
    }

    // The reader refuses an oversized or too deeply nested document, so the
    // page settings give way until the document fits: first their embedded
    // picture copies (the slots and paths still hold the media), then the rest.
    const juce::var candidates[] = { pageSettings, withoutEmbeddedPictures (pageSettings), juce::var() };
    const int numCandidates = (int) std::size (candidates);

    for (int attempt = 0; attempt < numCandidates; ++attempt)
    {
        if (attempt == 1 && candidates[1].getDynamicObject() == pageSettings.getDynamicObject())
            continue;

        const auto uiText = toJsonText (candidates[attempt]);
        const bool last = attempt == numCandidates - 1;

        if (! last && 1 + jsonNestingDepth (uiText.toRawUTF8(), uiText.getNumBytesAsUTF8()) > maxJsonDepth)
            continue;

        const juce::ScopedLock lock (mediaLock);

        // One snapshot of the slots decides both the "media" entries and the
        // bytes behind the JSON.
        std::array<bool, 3> embed {};
        std::array<bool, 3> lost {};
        juce::int64 total = 0;

        for (const auto& slot : mediaSlots)
            total += (juce::int64) slot.data.getSize();

        if (total <= mediaLimits::maxEmbeddedBytes)
        {
            for (size_t i = 0; i < mediaSlots.size(); ++i)
                embed[i] = ! mediaSlots[i].data.isEmpty();
        }
        else
        {
            // Too much to carry: media that can be read again from disk stay
            // behind; the others ride along, in slot order, while they fit.
            juce::int64 room = mediaLimits::maxEmbeddedBytes;

            for (size_t i = 0; i < mediaSlots.size(); ++i)
            {
                const auto& slot = mediaSlots[i];
                const auto size = (juce::int64) slot.data.getSize();
                const bool canReload = slot.path.isNotEmpty() && (slot.path != checkedPaths[i] || findable[i]);

                if (size == 0 || canReload)
                    continue;

                embed[i] = size <= room;
                lost[i] = ! embed[i];
                room -= embed[i] ? size : 0;
            }
        }

        juce::int64 embeddedBytes = 0;
        auto info = getMediaInfo();

        for (size_t i = 0; i < mediaSlots.size(); ++i)
        {
            if (embed[i])
                embeddedBytes += (juce::int64) mediaSlots[i].data.getSize();
            else
                info.getDynamicObject()->removeProperty (mediaSlotName ((int) i));
        }

        const bool binary = embeddedBytes >= 1;

        // The same compact text the whole document would give, put together
        // from parts that were written once.
        juce::StringArray json { "{\"korvanelStateVersion\":2,\"ui\":", uiText,
                                 ",\"parameters\":", parametersText,
                                 ",\"mediaPaths\":", toJsonText (getMediaPaths()) };

        if (binary)
        {
            json.add (",\"media\":");
            json.add (toJsonText (info));
        }

        json.add ("}");
        const auto jsonBytes = byteCount (json);

        if (! last && jsonBytes > (binary ? maxBinaryJsonBytes : maxBareJsonBytes))
            continue;

        for (size_t i = 0; i < mediaSlots.size(); ++i)
        {
            if (lost[i] && unsavedNoticeRev[i] != mediaSlots[i].rev)
            {
                unsavedNoticeRev[i] = mediaSlots[i].rev;
                mediaNotices.add (unsavedMediaNotice ((int) i));
            }
        }

        allocateLargeBlock (destData, (binary ? headerBytes : 0) + jsonBytes + (size_t) embeddedBytes);
        auto* out = static_cast<char*> (destData.getData());

        if (binary)
        {
            const auto length = juce::ByteOrder::swapIfBigEndian ((juce::uint32) jsonBytes);
            std::memcpy (out, stateMagic, sizeof (stateMagic));
            std::memcpy (out + sizeof (stateMagic), &length, sizeof (length));
            out += headerBytes;
        }

        out = copyPieces (json, out);

        for (size_t i = 0; i < mediaSlots.size(); ++i)
        {
            if (embed[i])
            {
                std::memcpy (out, mediaSlots[i].data.getData(), mediaSlots[i].data.getSize());
                out += mediaSlots[i].data.getSize();
            }
        }

        return;
    }
}

void KorvanelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto* block = static_cast<const juce::uint8*> (data);
    const auto totalBytes = (size_t) sizeInBytes;
    const juce::uint8* jsonStart = block;
    size_t jsonLength = totalBytes;
    bool binary = false;

    if (totalBytes > headerBytes && std::memcmp (block, stateMagic, sizeof (stateMagic)) == 0)
    {
        const auto length = (size_t) juce::ByteOrder::littleEndianInt (block + 4);

        if (length == 0 || length > maxBinaryJsonBytes || length > totalBytes - headerBytes)
            return;

        jsonStart = block + headerBytes;
        jsonLength = length;
        binary = true;
    }
    else if (totalBytes > maxBareJsonBytes)
    {
        return;
    }

    juce::var root;

    if (readJson (jsonStart, jsonLength, root).failed() || root.getDynamicObject() == nullptr)
        return;

    // From here on the load always runs to its end.

    // The new slot contents are copied out of the block before the lock is
    // taken; under it they are only swapped in.
    std::array<juce::MemoryBlock, 3> newData;
    std::array<juce::String, 3> newMime, newName;

    if (binary)
    {
        const auto info = root["media"];
        size_t position = headerBytes + jsonLength;

        for (size_t i = 0; i < newData.size(); ++i)
        {
            const auto entry = info[mediaSlotName ((int) i)];

            if (entry.getDynamicObject() == nullptr)
                continue;

            // An untrusted number: a size the block cannot hold takes nothing
            // and leaves nothing for the slots after it.
            const auto size = toByteCount (entry["size"]);

            if (size < 1)
                continue;

            const auto remaining = totalBytes - position;

            if ((juce::uint64) size <= remaining)
            {
                allocateLargeBlock (newData[i], (size_t) size);
                newData[i].copyFrom (block + position, 0, (size_t) size);
                newMime[i] = entry["mime"].toString().substring (0, mediaLimits::maxMimeLength);
                newName[i] = entry["name"].toString().substring (0, mediaLimits::maxNameLength);
                position += (size_t) size;
            }
            else
            {
                position = totalBytes;
            }
        }
    }

    std::array<juce::String, 3> newPath;
    const auto paths = root["mediaPaths"];

    for (size_t i = 0; i < newPath.size(); ++i)
    {
        const auto value = paths[mediaSlotName ((int) i)];

        if (value.isString() && value.toString().getNumBytesAsUTF8() <= (size_t) maxPathBytes)
            newPath[i] = value.toString();
    }

    std::array<juce::MemoryBlock, 3> oldData, oldPending;
    std::array<bool, 3> reload {};
    std::vector<std::shared_ptr<const juce::MemoryBlock>> released;

    {
        const juce::ScopedLock lock (mediaLock);

        for (size_t i = 0; i < mediaSlots.size(); ++i)
        {
            // The page takes the restored media later and may refuse them.
            if (keepsEarlierMedia ((int) i))
                mediaSlots[i].keepEarlier (released);

            mediaSlots[i].replaceContents (newData[i], newMime[i], newName[i], oldData[i], oldPending[i]);
        }
    }

    {
        const juce::ScopedLock lock (mediaLock);

        for (size_t i = 0; i < mediaSlots.size(); ++i)
        {
            auto& slot = mediaSlots[i];
            slot.path = newPath[i];
            reload[i] = slot.data.isEmpty() && slot.path.isNotEmpty();
        }
    }

    for (size_t i = 0; i < oldData.size(); ++i)
    {
        oldData[i].reset();
        oldPending[i].reset();
    }

    released.clear();

    for (size_t i = 0; i < reload.size(); ++i)
        if (reload[i] && isLoadableMediaPath ((int) i, newPath[i]))
            loadMediaFileAsync (mediaSlotName ((int) i), juce::File (newPath[i]));

    const bool currentLayout = root.hasProperty ("korvanelStateVersion");

    // The restored settings replace the stored ones exactly: nothing of this
    // instance's earlier pictures is merged into them.
    replaceUiState (currentLayout ? root["ui"] : root);
    applyParametersFromVar (parameterState, currentLayout ? root["parameters"] : root["settings"], false, true);
    setParameterFromVar (parameterState, "strobe", false, false, false);
    stateGeneration.fetch_add (1);
}

} // namespace korvanel
