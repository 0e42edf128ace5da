/*
 * Checks the search that finds a media file on disk again from its name and size.
 * findFileRecursive is first tested alone, through findIn, for its matching rules, folder order,
 * depth, budget, deadline and cancelling. Then the list of root folders is checked, and last the
 * whole path from locateMediaFileAsync through mediaPool to the slot's path. Tests that use the
 * user's folders hold a ScopedHome on a scratch folder, so that the search runs over files they
 * made themselves. A hit is recorded only if the slot has not moved on since the request.
 */
#include "MediaSlotFixture.h"
#include "ProcessorFixture.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

using korvanel::KorvanelProcessor;
using korvanel::testing::makeProcessor;
using korvanel::testing::ScopedHome;
using korvanel::testing::ScratchFolder;
using korvanel::testing::slotPath;
using korvanel::testing::uploadMedia;
using korvanel::testing::waitForMediaPool;

namespace
{
constexpr juce::int64 targetSize = 321;

// Outcome of one search. budgetLeft goes in as the entry budget and is counted down by the search
// itself, so afterwards it tells how many entries were left unused.
struct Search
{
    bool hit = false;
    juce::File found;
    int budgetLeft = 0;
};

// Runs one search on the calling thread with limits that do not get in the way unless a test
// overrides them. The default deadline is worked out anew at each call, 25 seconds ahead on the
// millisecond counter. The cancel flag is fixed before the search starts, so a test can only show
// a search that is cancelled from the beginning.
Search findIn (const juce::File& root, const juce::String& name, juce::int64 size, int budget = 120000, int depth = 5,
               juce::uint32 deadline = juce::Time::getMillisecondCounter() + 25000, bool cancelled = false)
{
    Search search;
    std::atomic<bool> cancel { cancelled };
    search.budgetLeft = budget;
    search.hit = KorvanelProcessor::findFileRecursive (root, name, size, depth, search.budgetLeft, deadline, cancel, search.found);
    return search;
}

} // namespace

TEST (MediaSearch, FindsTheExactNameAndSizeFiveLevelsDownAtMost)
{
    ScratchFolder scratch;
    const auto root = scratch.get().getChildFile ("Desktop");
    scratch.makeFile ("Desktop/a/b/c/d/e/Clip.mp4", targetSize);
    scratch.makeFile ("Desktop/a/b/c/d/e/f/deep.mp4", targetSize);
    scratch.makeFile ("Desktop/other/clip.mp4", targetSize);
    scratch.makeFile ("Desktop/other/Sized.mp4", targetSize + 1);

    // Depth 5 counts folders below the root: Desktop/a/b/c/d/e is the fifth level and is still
    // searched, while f is the sixth. Name and size must both match, and the name must match in
    // case.
    const std::tuple<const char*, juce::int64, bool> cases[] = {
        { "Clip.mp4", targetSize, true },       // in Desktop/a/b/c/d/e
        { "deep.mp4", targetSize, false },      // one level too deep
        { "clip.mp4", targetSize, true },       // exact name of the other file
        { "CLIP.mp4", targetSize, false },      // no match ignoring case
        { "Sized.mp4", targetSize, false },     // right name, other size
        { "Sized.mp4", targetSize + 1, true },
        { "a", 0, false },                      // folders are never hits
    };

    for (const auto& [name, size, expected] : cases)
    {
        const auto search = findIn (root, name, size);
        EXPECT_EQ (search.hit, expected) << name;

        if (expected)
        {
            // Clip.mp4 and clip.mp4 have the same size, so the name of the hit shows that the
            // right one of the two was picked.
            EXPECT_EQ (search.found.getFileName(), name);
        }
    }
}

TEST (MediaSearch, SkipsDotFoldersAppDataAndNodeModules)
{
    ScratchFolder scratch;
    const auto root = scratch.get().getChildFile ("Documents");

    // Every skipped folder holds the same file, so entering just one of them would already turn
    // the search below into a hit. The mixed spellings show that appdata and node_modules are
    // compared ignoring case.
    for (const auto* folder : { ".cache", "appdata", "AppData", "Node_Modules", "node_modules" })
        scratch.makeFile (juce::String ("Documents/") + folder + "/hidden.png", targetSize);

    scratch.makeFile ("Documents/.visible.png", targetSize); // dot files are examined
    // A dot inside the name does not make a dot folder, and app.data is not appdata, so this
    // folder is entered.
    scratch.makeFile ("Documents/app.data/inside.png", targetSize);

    EXPECT_FALSE (findIn (root, "hidden.png", targetSize).hit);
    EXPECT_TRUE (findIn (root, ".visible.png", targetSize).hit);
    EXPECT_TRUE (findIn (root, "inside.png", targetSize).hit);

    // Links are followed: to a folder elsewhere and to a file.
    const auto elsewhere = scratch.makeFile ("Elsewhere/linked.png", targetSize).getParentDirectory();
    // The linked folder lies outside the root, so linked.png can be reached only through the
    // shortcut.
    ASSERT_TRUE (elsewhere.createSymbolicLink (root.getChildFile ("shortcut"), true));
    ASSERT_TRUE (elsewhere.getChildFile ("linked.png").createSymbolicLink (root.getChildFile ("alias.png"), true));
    const auto viaFolder = findIn (root, "linked.png", targetSize);
    ASSERT_TRUE (viaFolder.hit);
    // The hit keeps the path by which it was reached, through the link, and is not resolved to the
    // folder under Elsewhere.
    EXPECT_EQ (viaFolder.found, root.getChildFile ("shortcut/linked.png"));
    EXPECT_TRUE (findIn (root, "alias.png", targetSize).hit);
}

TEST (MediaSearch, FilesOfAFolderComeBeforeItsSubfolders)
{
    ScratchFolder scratch;
    const auto root = scratch.get().getChildFile ("Music");
    // aaa sorts before song.mp4, so a walk that went down into folders as it met them by name
    // would return the deeper copy first.
    scratch.makeFile ("Music/aaa/song.mp4", targetSize);
    scratch.makeFile ("Music/song.mp4", targetSize);

    const auto search = findIn (root, "song.mp4", targetSize);
    ASSERT_TRUE (search.hit);
    EXPECT_EQ (search.found.getParentDirectory(), root);
}

TEST (MediaSearch, EntryBudgetDeadlineAndCancelEndTheSearch)
{
    ScratchFolder scratch;
    const auto root = scratch.get().getChildFile ("Videos");

    // Nine files and one folder at the top, the target alone below it: the
    // hit is the eleventh entry examined, and a budget must outlast it.
    for (int i = 0; i < 9; ++i)
        scratch.makeFile ("Videos/filler" + juce::String (i) + ".bin", 1);

    scratch.makeFile ("Videos/sub/target.mov", targetSize);

    // The top level costs 10 entries and the target is number 11. A budget of 11 is used up on
    // reaching it and gives no hit; with 12 the file is accepted and 1 is left.
    EXPECT_FALSE (findIn (root, "target.mov", targetSize, 11).hit);
    const auto enough = findIn (root, "target.mov", targetSize, 12);
    EXPECT_TRUE (enough.hit);
    EXPECT_EQ (enough.budgetLeft, 1);

    // A search without a hit also examines all 11 entries and stops with 1 left, which shows the
    // budget is shared by the whole tree and not renewed per folder.
    const auto exhausted = findIn (root, "absent.mov", targetSize, 12);
    EXPECT_FALSE (exhausted.hit);
    EXPECT_EQ (exhausted.budgetLeft, 1);

    EXPECT_FALSE (findIn (root, "target.mov", targetSize, 0).hit);
    // A deadline one millisecond in the past ends the search before the target is reached, even
    // though the entry budget is ample.
    EXPECT_FALSE (findIn (root, "target.mov", targetSize, 120000, 5, juce::Time::getMillisecondCounter() - 1).hit);
    EXPECT_FALSE (findIn (root, "target.mov", targetSize, 120000, 5, juce::Time::getMillisecondCounter() + 25000, true).hit);
    // With depth 0 the folder sub is not entered; depth 1 is just enough for it.
    EXPECT_FALSE (findIn (root, "target.mov", targetSize, 120000, 0).hit);
    EXPECT_TRUE (findIn (root, "target.mov", targetSize, 120000, 1).hit);
}

TEST (MediaSearch, SearchRootsAreTheLastFolderThenTheUsersFolders)
{
    ScratchFolder scratch;
    // Declared after the scratch folder, so it is destroyed first, while the folder it points to
    // still exists.
    const ScopedHome home (scratch.get());
    auto processor = makeProcessor();

    const auto h = scratch.get().getFullPathName();
    // The order is part of the contract, since it decides which of several equal files is found
    // first. The test creates none of these folders, so roots are listed without checking that
    // they exist.
    juce::StringArray expected { h + "/Desktop", h + "/Downloads", h + "/Videos", h + "/Pictures", h + "/Documents", h + "/Music" };

    juce::StringArray roots;
    for (const auto& root : processor->getMediaSearchRoots())
        roots.add (root.getFullPathName());

    EXPECT_EQ (roots, expected);

    processor->lastMediaFolder = "/some/folder";
    expected.insert (0, "/some/folder");
    roots.clear();

    for (const auto& root : processor->getMediaSearchRoots())
        roots.add (root.getFullPathName());

    EXPECT_EQ (roots, expected);
}

TEST (MediaSearch, AHitIsRecordedOnlyWhileTheSlotStillHoldsWhatWasSearchedFor)
{
    ScratchFolder scratch;
    const ScopedHome home (scratch.get());
    const auto file = scratch.makeFile ("Downloads/x/movie.mp4", targetSize);

    // Slot empty (an upload too large to store): the path is recorded.
    {
        auto processor = makeProcessor();
        processor->locateMediaFileAsync ("bg", "movie.mp4", targetSize);
        ASSERT_TRUE (waitForMediaPool (*processor, 30000));
        EXPECT_EQ (slotPath (*processor, 0), file.getFullPathName());
        EXPECT_EQ (processor->lastMediaFolder, file.getParentDirectory().getFullPathName());
        // Recording a path is not a change of content: the revision stays and no change is
        // reported, unlike a load of the file itself.
        EXPECT_EQ (processor->mediaSlots[0].rev, 0);
        EXPECT_FALSE (processor->mediaChanged.load());
    }

    // Slot holding the uploaded bytes under the searched name: recorded.
    {
        auto processor = makeProcessor();
        // The slot holds 3 bytes while the search asks for 321, and the path is still recorded, so
        // the name is what ties the held media to the search.
        uploadMedia (*processor, "logo", juce::MemoryBlock ("ABC", 3), "video/mp4", "movie.mp4");
        processor->locateMediaFileAsync ("logo", "movie.mp4", targetSize);
        ASSERT_TRUE (waitForMediaPool (*processor, 30000));
        EXPECT_EQ (slotPath (*processor, 1), file.getFullPathName());
    }

    // Slot holding bytes under another name: nothing recorded.
    {
        auto processor = makeProcessor();
        uploadMedia (*processor, "bg", juce::MemoryBlock ("ABC", 3), "video/mp4", "other.mp4");
        processor->locateMediaFileAsync ("bg", "movie.mp4", targetSize);
        ASSERT_TRUE (waitForMediaPool (*processor, 30000));
        EXPECT_TRUE (slotPath (*processor, 0).isEmpty());
        // The last folder is not remembered either, so a discarded hit does not steer later
        // searches.
        EXPECT_TRUE (processor->lastMediaFolder.isEmpty());
    }

    // The slot changed after the search was asked for (here: cleared, as
    // when the user picks a built-in scene): the old file is not recorded, so
    // it cannot come back later in place of the user's new choice.
    {
        auto processor = makeProcessor();
        uploadMedia (*processor, "bg", juce::MemoryBlock ("ABC", 3), "video/mp4", "movie.mp4");
        // The revision is taken before the clear, as a request would have done. An empty slot
        // alone would accept the hit, as the first case shows, so the outdated revision is what
        // rejects it here.
        const auto revAtRequest = processor->mediaSlots[0].rev;
        processor->clearMediaSlot ("bg");
        // The search is called directly instead of through the pool, which fixes the order of
        // clear and search and needs no wait.
        processor->locateMediaFileIn (processor->getMediaSearchRoots(), "bg", "movie.mp4", targetSize, revAtRequest);
        EXPECT_TRUE (slotPath (*processor, 0).isEmpty());
    }
}

TEST (MediaSearch, EmptyNamesAndSizesStartNoSearch)
{
    auto processor = makeProcessor();
    processor->locateMediaFileAsync ("bg", "", 10);
    processor->locateMediaFileAsync ("bg", "a.mp4", 0);
    processor->locateMediaFileAsync ("bg", "a.mp4", -5);
    // The count is read without waiting, so it shows that no job was queued, rather than that one
    // ran and found nothing.
    EXPECT_EQ (processor->mediaPool.getNumJobs(), 0);
}
