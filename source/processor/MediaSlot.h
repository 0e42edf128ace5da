#pragma once

#include <juce_core/juce_core.h>

#include <memory>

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
