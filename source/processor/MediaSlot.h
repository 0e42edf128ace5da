#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace korvanel
{

// The committed bytes of a slot. They never change once in place: a change of
// the media puts a new block in place, so a reader can be handed the block
// itself under the media lock (`share`) and use it after letting go of the
// lock, however long the slot keeps or replaces it. Reads look like a
// juce::MemoryBlock's.
class MediaBytes
{
public:
    MediaBytes() = default;
    MediaBytes (juce::MemoryBlock&& bytes) { *this = std::move (bytes); }

    MediaBytes& operator= (juce::MemoryBlock&& bytes)
    {
        block = bytes.isEmpty() ? nullptr : std::make_shared<juce::MemoryBlock> (std::move (bytes));
        bytes.reset();
        return *this;
    }

    MediaBytes& operator= (const juce::MemoryBlock& bytes) { return *this = juce::MemoryBlock (bytes); }

    size_t getSize() const noexcept { return block != nullptr ? block->getSize() : 0; }
    const void* getData() const noexcept { return block != nullptr ? block->getData() : nullptr; }
    bool isEmpty() const noexcept { return getSize() == 0; }
    char operator[] (size_t index) const noexcept { return static_cast<const char*> (getData())[index]; }

    // A copy of the bytes.
    operator juce::MemoryBlock() const { return block != nullptr ? *block : juce::MemoryBlock(); }

    bool operator== (const juce::MemoryBlock& other) const { return juce::MemoryBlock (*this) == other; }
    bool operator== (const MediaBytes& other) const { return juce::MemoryBlock (*this) == juce::MemoryBlock (other); }

    // The bytes themselves, for a reader that keeps them past the media lock.
    std::shared_ptr<const juce::MemoryBlock> share() const { return block; }

    // Puts `bytes` in place and leaves `bytes` empty. What the slot held comes
    // back in `previous` when no reader still shares it, so that the caller
    // can free it after letting go of the media lock; shared bytes are freed
    // by their last reader.
    void replace (juce::MemoryBlock& bytes, juce::MemoryBlock& previous)
    {
        previous.reset();

        if (block != nullptr && block.use_count() == 1)
            previous.swapWith (*block);

        *this = std::move (bytes);
    }

private:
    std::shared_ptr<juce::MemoryBlock> block;
};

// A revision of a slot's media that a newer one replaced without the page's
// say (a file read from disk after a choice in the native dialog or a drop, a
// restored state). Until the page has taken the newer one it still shows the
// older, and a background video reads its file on as it plays: for its next
// round, or to build its player again. The page may refuse the newer file
// altogether and go on with the older for good. Such a revision is read from
// the file it came from while that file is unchanged (`path`, `size` and
// `modified` as they were when it was read), else from the bytes kept here.
struct EarlierMedia
{
    int32_t rev = 0;
    juce::String mime;
    std::shared_ptr<const juce::MemoryBlock> bytes;
    juce::String path;
    juce::int64 size = 0;
    juce::Time modified;
};

// One stored media item: the background, the logo or the 3D model. All fields are
// guarded by the processor's media lock.
struct MediaSlot
{
    MediaBytes data;
    juce::MemoryBlock pendingData;
    juce::String mime;
    juce::String name;
    juce::String pendingMime;
    juce::String pendingName;
    juce::String path;
    int32_t rev = 0;
    bool uploading = false;

    // How many bytes of `pendingData` the upload has staged so far. `pendingData`
    // is allocated for the announced size up front, so appending a chunk never
    // moves the bytes already staged.
    size_t pendingLength = 0;

    // When `data` is the file at `path` as it was read: its modification time
    // then; a null time otherwise (uploads, restored bytes, a path found by
    // the disk search).
    juce::Time readFromDisk;

    // Earlier revisions the page may still be reading (see EarlierMedia),
    // oldest first. Those read from their files cost no memory; of the others
    // only the newest keeps its bytes.
    std::vector<EarlierMedia> earlier;
    static constexpr size_t maxEarlier = 16;

    // Keeps what the slot holds readable as an earlier revision, before
    // something the page has not taken yet replaces it. Bytes no longer kept
    // come back in `released`, to be let go of after the media lock.
    void keepEarlier (std::vector<std::shared_ptr<const juce::MemoryBlock>>& released)
    {
        if (data.isEmpty())
            return;

        EarlierMedia kept;
        kept.rev = rev;
        kept.mime = mime;
        kept.size = (juce::int64) data.getSize();

        if (readFromDisk != juce::Time() && path.isNotEmpty())
        {
            kept.path = path;
            kept.modified = readFromDisk;
        }
        else
        {
            for (auto& entry : earlier)
                if (entry.bytes != nullptr)
                    released.push_back (std::move (entry.bytes));

            earlier.erase (std::remove_if (earlier.begin(), earlier.end(),
                                           [] (const EarlierMedia& entry) { return entry.path.isEmpty() && entry.bytes == nullptr; }),
                           earlier.end());
            kept.bytes = data.share();
        }

        earlier.push_back (std::move (kept));

        while (earlier.size() > maxEarlier)
        {
            if (earlier.front().bytes != nullptr)
                released.push_back (std::move (earlier.front().bytes));

            earlier.erase (earlier.begin());
        }
    }

    // The page has taken what the slot holds now (its own upload, a clear):
    // nothing earlier is read any more.
    void forgetEarlier (std::vector<std::shared_ptr<const juce::MemoryBlock>>& released)
    {
        for (auto& entry : earlier)
            if (entry.bytes != nullptr)
                released.push_back (std::move (entry.bytes));

        earlier.clear();
    }

    // The earlier revision `wanted`, if the slot still keeps it.
    std::optional<EarlierMedia> earlierRevision (int64_t wanted) const
    {
        for (const auto& entry : earlier)
            if (entry.rev == wanted)
                return entry;

        return std::nullopt;
    }

    // Puts `newData` and its description in place of what the slot holds, ends
    // any upload into it and raises `rev`; `path` is the caller's to set. The
    // blocks the slot held come back in `oldData` and `oldPending`, so that the
    // caller can free them after letting go of the media lock; `newData` is
    // left empty.
    void replaceContents (juce::MemoryBlock& newData, const juce::String& newMime, const juce::String& newName,
                          juce::MemoryBlock& oldData, juce::MemoryBlock& oldPending)
    {
        data.replace (newData, oldData);
        oldPending.reset();
        oldPending.swapWith (pendingData);
        pendingLength = 0;
        uploading = false;
        mime = newMime;
        name = newName;
        readFromDisk = juce::Time();
        ++rev;
    }
};

// "logo" is 1, "model" is 2 and every other name, the empty one included, is the
// background slot 0. Exact and case-sensitive.
int mediaSlotIndex (const juce::String& slotName);

// The slot names in slot order: index 0 "bg", 1 "logo", 2 "model".
inline const char* mediaSlotName (int slotIndex) noexcept
{
    static constexpr const char* names[] = { "bg", "logo", "model" };
    return names[slotIndex >= 1 && slotIndex <= 2 ? slotIndex : 0];
}

// Whether a slot keeps earlier revisions readable: only the background is read
// a part at a time while it plays (a video); the page fetches the others whole
// once.
inline bool keepsEarlierMedia (int slotIndex) noexcept
{
    return slotIndex == 0;
}

namespace mediaLimits
{
    // An upload announces, and stages, at most 160 MiB.
    constexpr juce::int64 maxUploadBytes = 167772160;
    constexpr int maxMimeLength = 80;
    constexpr int maxNameLength = 200;

    // A file read from disk holds 1 byte to 600 MiB.
    constexpr juce::int64 maxFileBytes = 629145600;

    // Media travel inside the saved state while all of them together take at
    // most 40 MiB.
    constexpr juce::int64 maxEmbeddedBytes = 41943040;
} // namespace mediaLimits

} // namespace korvanel
