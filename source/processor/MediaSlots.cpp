/*
 * Keeps the media slots: staged uploads from the page, clearing, and reads of bytes, descriptions,
 * paths and notices. An upload runs begin, append, finish; chunks gather in pendingData, and
 * readers go on seeing the old data until finish puts the staged block in its place. Slot fields
 * are read and written under mediaLock. Blocks that get replaced are moved into locals declared
 * outside the locked scope, so freeing them does not keep other threads waiting.
 */
#include "KorvanelProcessor.h"
#include "LargeBlocks.h"

#include "../export/StrictBase64.h"

#include <cmath>
#include <cstring>
#include <limits>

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

// Turns a loosely typed value into a byte count without applying any media limit. Fractions are
// cut off, so 12.7 gives 12, and unusable values give -1, which beginMediaUpload refuses as below
// 1.
juce::int64 KorvanelProcessor::toByteCount (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return (juce::int64) value;

    if (value.isDouble())
    {
        const auto number = (double) value;

        // Converting NaN or an infinity to an integer is undefined, so both are caught before the
        // cast.
        if (! std::isfinite (number))
            return -1;

        // Beyond the 64-bit range every limit refuses the value anyway.
        if (number >= 9.0e18)
            return std::numeric_limits<juce::int64>::max();

        if (number <= -9.0e18)
            return std::numeric_limits<juce::int64>::min();

        return (juce::int64) number;
    }

    if (value.isString())
    {
        // Short enough that the conversion cannot overflow.
        const auto text = value.toString().trim();
        // Eighteen digits stay below 10^18, well inside the 64-bit range. Text without a leading
        // number gives 0.
        return text.length() <= 18 ? text.getLargeIntValue() : -1;
    }

    return -1;
}

bool KorvanelProcessor::beginMediaUpload (const juce::String& slotName, const juce::String& mime,
                                          const juce::String& name, juce::int64 size)
{
    if (size < 1 || size > mediaLimits::maxUploadBytes)
        return false;

    // Allocated outside the lock; the pages are only touched as chunks arrive.
    juce::MemoryBlock staging;
    allocateLargeBlock (staging, (size_t) size);

    {
        const juce::ScopedLock lock (mediaLock);
        auto& slot = mediaSlots[(size_t) mediaSlotIndex (slotName)];
        // A second begin replaces an unfinished upload. Its old staging ends up in the local block
        // and is freed on return, after the lock is released.
        staging.swapWith (slot.pendingData);
        slot.pendingLength = 0;
        slot.pendingMime = mime.substring (0, mediaLimits::maxMimeLength);
        slot.pendingName = name.substring (0, mediaLimits::maxNameLength);
        slot.uploading = true;
    }

    return true;
}

// Chunks carry no position, so they must arrive in order. Decoding happens before the lock is
// taken, and a chunk that fails to decode leaves the staged bytes untouched.
bool KorvanelProcessor::appendMediaChunk (const juce::String& slotName, const juce::String& base64Text)
{
    const auto* text = base64Text.toRawUTF8();
    std::vector<uint8_t> chunk;

    if (! decodeBase64Strict (text, std::strlen (text), chunk))
        return false;

    const juce::ScopedLock lock (mediaLock);
    auto& slot = mediaSlots[(size_t) mediaSlotIndex (slotName)];

    // The flag is also cleared by finish and by replaceContents, so chunks arriving after a clear
    // or a file load are refused.
    if (! slot.uploading)
        return false;

    // The new length is checked before anything is written. A full 10 MiB block that gets 1 MiB
    // more grows to 15 MiB, not 11, so that further small chunks need not each reallocate.
    const auto total = slot.pendingLength + chunk.size();

    if (total > (size_t) mediaLimits::maxUploadBytes)
        return false;

    // Only a page that sends more than it announced makes the staging grow.
    if (total > slot.pendingData.getSize())
        slot.pendingData.setSize (juce::jmin ((size_t) mediaLimits::maxUploadBytes,
                                              juce::jmax (total, slot.pendingData.getSize() + slot.pendingData.getSize() / 2)),
                                  false);

    if (! chunk.empty())
        slot.pendingData.copyFrom (chunk.data(), (int) slot.pendingLength, chunk.size());

    slot.pendingLength = total;
    return true;
}

bool KorvanelProcessor::finishMediaUpload (const juce::String& slotName)
{
    const auto index = mediaSlotIndex (slotName);
    juce::MemoryBlock released;
    std::vector<std::shared_ptr<const juce::MemoryBlock>> earlier;

    {
        const juce::ScopedLock lock (mediaLock);
        auto& slot = mediaSlots[(size_t) index];
        slot.uploading = false;

        // With nothing staged, the upload ends but the slot keeps its current media and revision.
        if (slot.pendingLength == 0)
        {
            released.swapWith (slot.pendingData);
            return false;
        }

        // Shrinking keeps the staged bytes where they are.
        slot.pendingData.setSize (slot.pendingLength, false);
        slot.data.replace (slot.pendingData, released);
        slot.pendingLength = 0;
        slot.mime = slot.pendingMime;
        slot.name = slot.pendingName;
        // These bytes came from the page, so a path left from an earlier file would describe the
        // wrong media.
        slot.path.clear();
        slot.readFromDisk = juce::Time();
        // The new revision also makes a disk search started for the old contents drop its hit.
        ++slot.rev;

        // The page uploads what it already shows.
        slot.forgetEarlier (earlier);
    }

    released.reset();
    earlier.clear();
    dropEmbeddedMedia (index);
    return true;
}

void KorvanelProcessor::clearMediaSlot (const juce::String& slotName)
{
    const auto index = mediaSlotIndex (slotName);
    juce::MemoryBlock oldData, oldPending;
    std::vector<std::shared_ptr<const juce::MemoryBlock>> earlier;

    {
        juce::MemoryBlock none;
        const juce::ScopedLock lock (mediaLock);
        auto& slot = mediaSlots[(size_t) index];
        slot.replaceContents (none, {}, {}, oldData, oldPending);
        // replaceContents leaves the path alone. If it stayed, reloadMissingMedia would see an
        // empty slot with a path and could load the file again.
        slot.path.clear();

        // The page clears a slot when it shows something else.
        slot.forgetEarlier (earlier);
    }

    oldData.reset();
    oldPending.reset();
    earlier.clear();
    dropEmbeddedMedia (index);
}

// Hands out a private copy of the slot's bytes. When the slot is empty it returns false and leaves
// both outputs unchanged.
bool KorvanelProcessor::getMediaData (const juce::String& slotName, juce::MemoryBlock& bytes, juce::String& mime) const
{
    const auto& slot = mediaSlots[(size_t) mediaSlotIndex (slotName)];
    juce::MemoryBlock copy;

    // The copy's memory is made ready outside the lock, which is then held
    // only for copying; should the slot change size meanwhile, that is redone.
    for (;;)
    {
        size_t size;

        {
            const juce::ScopedLock lock (mediaLock);
            size = slot.data.getSize();
        }

        if (size == 0)
            return false;

        allocateLargeBlock (copy, size);
        // Writing to the whole block makes the system map its memory now, so those page faults do
        // not happen under the lock.
        copy.fillWith (0);

        const juce::ScopedLock lock (mediaLock);

        // Only the size has to match: bytes and MIME type are then read under this same lock, so
        // they belong together even if the media was swapped for another of equal size.
        if (slot.data.getSize() != size)
            continue;

        copy.copyFrom (slot.data.getData(), 0, size);
        mime = slot.mime.isEmpty() ? juce::String ("application/octet-stream") : slot.mime;
        break;
    }

    bytes.swapWith (copy);
    return true;
}

juce::var KorvanelProcessor::getMediaInfo() const
{
    auto* info = new juce::DynamicObject();
    // The var holds a counted reference to the object, so it is owned from here on.
    juce::var result (info);

    const juce::ScopedLock lock (mediaLock);

    for (int i = 0; i < (int) mediaSlots.size(); ++i)
    {
        const auto& slot = mediaSlots[(size_t) i];

        if (slot.data.isEmpty())
            continue;

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("rev", (int) slot.rev);
        entry->setProperty ("mime", slot.mime);
        entry->setProperty ("name", slot.name);
        entry->setProperty ("path", slot.path);
        entry->setProperty ("size", (juce::int64) slot.data.getSize());
        info->setProperty (mediaSlotName (i), juce::var (entry));
    }

    return result;
}

// Unlike getMediaInfo, this includes slots that have a path but no bytes. loadMediaFromPaths reads
// the same slot names as keys.
juce::var KorvanelProcessor::getMediaPaths() const
{
    auto* paths = new juce::DynamicObject();
    juce::var result (paths);

    const juce::ScopedLock lock (mediaLock);

    for (int i = 0; i < (int) mediaSlots.size(); ++i)
        if (mediaSlots[(size_t) i].path.isNotEmpty())
            paths->setProperty (mediaSlotName (i), mediaSlots[(size_t) i].path);

    return result;
}

juce::StringArray KorvanelProcessor::takeMediaNotices()
{
    juce::StringArray taken;

    {
        const juce::ScopedLock lock (mediaLock);
        // Swapping with an empty list hands out the notices and clears them in one step, so none
        // is returned twice.
        taken.swapWith (mediaNotices);
    }

    return taken;
}

} // namespace korvanel
