/*
 * Finds where a media file of known name and byte size lies on disk and records its path in the
 * slot, without reading its contents. locateMediaFileAsync notes the slot's revision and queues a
 * pool job, which walks the search roots in order until the first match. The job then takes
 * mediaLock again and stores the path only if the slot still has that revision. The lock is not
 * held during the walk, so disk access does not block other users of the slots.
 */
#include "KorvanelProcessor.h"

namespace korvanel
{

namespace
{
constexpr int searchBudget = 120000;
constexpr juce::uint32 searchTimeMs = 25000;
// The root is listed at depth 5 and its descendants at 4 down to 0, so a file can lie at most five
// folders below a root.
constexpr int searchDepth = 5;

// With a deadline of 10 just after the counter wraps and a counter of 4294967290, the signed
// difference is -16, so time is not up.
bool isPastDeadline (juce::uint32 deadlineMs) noexcept
{
    // Wrap-safe comparison on the 32-bit millisecond counter.
    return (juce::int32) (juce::Time::getMillisecondCounter() - deadlineMs) > 0;
}

bool isSkippedFolder (const juce::String& folderName)
{
    return folderName.startsWith (".")
        || folderName.equalsIgnoreCase ("AppData")
        || folderName.equalsIgnoreCase ("node_modules");
}
} // namespace

void KorvanelProcessor::locateMediaFileAsync (const juce::String& slotName, const juce::String& fileName, juce::int64 size)
{
    if (fileName.isEmpty() || size <= 0)
        return;

    // What the slot holds now is what the search looks for; any later change to
    // the slot makes a hit meaningless.
    int revAtRequest;

    {
        const juce::ScopedLock lock (mediaLock);
        revAtRequest = mediaSlots[(size_t) mediaSlotIndex (slotName)].rev;
    }

    mediaPool.addJob ([this, slotName, fileName, size, revAtRequest]
    {
        if (! shuttingDown.load())
            locateMediaFileIn (getMediaSearchRoots(), slotName, fileName, size, revAtRequest);
    });
}

juce::Array<juce::File> KorvanelProcessor::getMediaSearchRoots() const
{
    juce::String lastFolder;

    {
        const juce::ScopedLock lock (mediaLock);
        lastFolder = lastMediaFolder;
    }

    juce::Array<juce::File> roots;

    // The first match ends the search, so the folder used last comes before the general ones.
    if (lastFolder.isNotEmpty())
        roots.add (juce::File (lastFolder));

    roots.add (juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
    roots.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Downloads"));
    roots.add (juce::File::getSpecialLocation (juce::File::userMoviesDirectory));
    roots.add (juce::File::getSpecialLocation (juce::File::userPicturesDirectory));
    roots.add (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    roots.add (juce::File::getSpecialLocation (juce::File::userMusicDirectory));
    return roots;
}

void KorvanelProcessor::locateMediaFileIn (const juce::Array<juce::File>& roots, const juce::String& slotName,
                                           const juce::String& fileName, juce::int64 size, int expectedRev)
{
    // Budget and deadline cover all roots together: a large early root can leave nothing for the
    // later ones.
    int budget = searchBudget;
    const auto deadline = juce::Time::getMillisecondCounter() + searchTimeMs;

    for (const auto& root : roots)
    {
        juce::File found;

        if (root.isDirectory() && findFileRecursive (root, fileName, size, searchDepth, budget, deadline, shuttingDown, found))
        {
            const juce::ScopedLock lock (mediaLock);
            auto& slot = mediaSlots[(size_t) mediaSlotIndex (slotName)];

            // The path is attached to an empty slot or to one holding media of the same name. rev
            // stays as it is because the bytes do not change.
            if (slot.rev == expectedRev && (slot.data.isEmpty() || slot.name == fileName))
            {
                slot.path = found.getFullPathName();
                lastMediaFolder = found.getParentDirectory().getFullPathName();
            }

            return;
        }

        if (shuttingDown.load())
            return;
    }
}

bool KorvanelProcessor::findFileRecursive (const juce::File& folder, const juce::String& fileName, juce::int64 size, int depth,
                                           int& budget, juce::uint32 deadlineMs, const std::atomic<bool>& cancel, juce::File& found)
{
    if (depth < 0 || budget < 1 || cancel.load() || isPastDeadline (deadlineMs))
        return false;

    juce::Array<juce::File> folders;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        // Files and folders both count. Once the budget reaches 0, the callers' remaining child
        // folders and roots return at once too.
        if (--budget <= 0 || cancel.load())
            return false;

        const auto& file = entry.getFile();

        if (entry.isDirectory())
        {
            if (! isSkippedFolder (file.getFileName()))
                folders.add (file);
        }
        else if (file.getFileName() == fileName && entry.getFileSize() == size)
        {
            found = file;
            return true;
        }
    }

    // Subfolders wait until this folder's own entries are done, so a match here wins over a deeper
    // one.
    for (const auto& child : folders)
        if (findFileRecursive (child, fileName, size, depth - 1, budget, deadlineMs, cancel, found))
            return true;

    return false;
}

} // namespace korvanel
