#include "KorvanelProcessor.h"
#include "LargeBlocks.h"

namespace korvanel
{

namespace
{
struct MimeRow
{
    const char* extension;
    const char* mime;
};

constexpr MimeRow mimeTable[] = {
    { ".jpg", "image/jpeg" },  { ".jpeg", "image/jpeg" },       { ".png", "image/png" },
    { ".gif", "image/gif" },   { ".webp", "image/webp" },       { ".bmp", "image/bmp" },
    { ".avif", "image/avif" }, { ".glb", "model/gltf-binary" }, { ".gltf", "model/gltf+json" },
    { ".obj", "model/obj" },   { ".stl", "model/stl" },         { ".ply", "application/x-ply" },
    { ".mp4", "video/mp4" },   { ".m4v", "video/mp4" },         { ".webm", "video/webm" },
    { ".mov", "video/quicktime" }, { ".mkv", "video/x-matroska" },
};

// What each slot shows: the background takes pictures and videos, the logo
// pictures, the model the five model formats.
const juce::StringArray& slotExtensions (int slotIndex)
{
    static const juce::StringArray background { ".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".avif",
                                                ".mp4", ".m4v", ".webm", ".mov", ".mkv", ".ogv" };
    static const juce::StringArray logo { ".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".avif" };
    static const juce::StringArray model { ".glb", ".gltf", ".obj", ".stl", ".ply" };

    return slotIndex == 1 ? logo : slotIndex == 2 ? model : background;
}

constexpr size_t readChunkBytes = 8 * 1024 * 1024;
} // namespace

juce::String KorvanelProcessor::mimeTypeForFile (const juce::String& extension)
{
    const auto lower = extension.toLowerCase();

    for (const auto& row : mimeTable)
        if (lower == row.extension)
            return row.mime;

    return "application/octet-stream";
}

bool KorvanelProcessor::isLoadableMediaPath (int slotIndex, const juce::String& path)
{
    // A full path only: never one read against the working folder or the home
    // folder's shorthand.
    if (! juce::File::isAbsolutePath (path) || path.startsWithChar ('~'))
        return false;

    return slotExtensions (slotIndex).contains (juce::File (path).getFileExtension().toLowerCase());
}

bool KorvanelProcessor::loadMediaFile (const juce::String& slotName, const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    const auto size = file.getSize();

    if (size < 1 || size > mediaLimits::maxFileBytes)
        return false;

    // Taken before the bytes: a file changed while it is read is not the one
    // read, and is never served in its place later (MediaSlot::keepEarlier).
    const auto modified = file.getLastModificationTime();
    juce::FileInputStream input (file);

    if (! input.openedOk())
        return false;

    // Read in pieces so that a shut-down need not wait for a large file.
    juce::MemoryBlock bytes;
    allocateLargeBlock (bytes, (size_t) size);
    size_t filled = 0;

    while (filled < bytes.getSize())
    {
        if (shuttingDown.load())
            return false;

        const auto wanted = juce::jmin (readChunkBytes, bytes.getSize() - filled);
        const auto got = input.read (static_cast<char*> (bytes.getData()) + filled, (int) wanted);

        if (got < 0)
            return false;

        if (got == 0)
            break;

        filled += (size_t) got;
    }

    if (filled == 0)
        return false;

    bytes.setSize (filled, false);

    const auto index = mediaSlotIndex (slotName);
    juce::MemoryBlock oldData, oldPending;
    std::vector<std::shared_ptr<const juce::MemoryBlock>> released;

    {
        const juce::ScopedLock lock (mediaLock);
        auto& slot = mediaSlots[(size_t) index];

        // The page has not taken this file yet and may refuse it: the
        // background it plays meanwhile stays readable.
        if (keepsEarlierMedia (index))
            slot.keepEarlier (released);

        slot.replaceContents (bytes, mimeTypeForFile (file.getFileExtension()), file.getFileName(), oldData, oldPending);
        slot.path = file.getFullPathName();
        slot.readFromDisk = modified;
        lastMediaFolder = file.getParentDirectory().getFullPathName();
    }

    oldData.reset();
    oldPending.reset();
    released.clear();
    dropEmbeddedMedia (index);
    mediaChanged.store (true);
    return true;
}

void KorvanelProcessor::loadMediaFileAsync (const juce::String& slotName, const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return;

    mediaPool.addJob ([this, slotName, path]
    {
        if (! shuttingDown.load())
            loadMediaFile (slotName, juce::File (path));
    });
}

void KorvanelProcessor::reloadMissingMedia()
{
    for (int i = 0; i < (int) mediaSlots.size(); ++i)
    {
        bool empty;
        juce::String path;

        {
            const juce::ScopedLock lock (mediaLock);
            empty = mediaSlots[(size_t) i].data.isEmpty();
            path = mediaSlots[(size_t) i].path;
        }

        // A slot's path may come from a saved state, so it is held to the same
        // rule as one read from there.
        if (empty && path.isNotEmpty() && isLoadableMediaPath (i, path))
            loadMediaFileAsync (mediaSlotName (i), juce::File (path));
    }
}

void KorvanelProcessor::loadMediaFromPaths (const juce::var& paths)
{
    auto* object = paths.getDynamicObject();

    if (object == nullptr)
        return;

    for (int i = 0; i < (int) mediaSlots.size(); ++i)
    {
        const auto path = object->getProperty (mediaSlotName (i)).toString();

        if (path.isNotEmpty() && isLoadableMediaPath (i, path) && juce::File (path).existsAsFile())
            loadMediaFileAsync (mediaSlotName (i), juce::File (path));
    }
}

} // namespace korvanel
