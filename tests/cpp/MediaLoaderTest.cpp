/*
 * Checks how the processor brings media files from disk into its three slots: background (0), logo
 * (1) and model (2). Direct loads through loadMediaFile run on the calling thread, and their
 * results are read straight afterwards. Loads asked for by path list, by reload or by
 * loadMediaFileAsync go through mediaPool, so those tests call waitForMediaPool before they read a
 * slot. Each test works on its own ScratchFolder and a fresh processor, so revisions and flags
 * start from their initial values. Rejected input is expected to leave the slot's earlier bytes
 * and path alone.
 */
#include "MediaSlotFixture.h"
#include "ProcessorFixture.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

using korvanel::KorvanelProcessor;
using korvanel::testing::makeProcessor;
using korvanel::testing::ScratchFolder;
using korvanel::testing::slotData;
using korvanel::testing::slotPath;
using korvanel::testing::waitForMediaPool;

TEST (MediaLoader, MimeTypesComeFromTheExtensionIgnoringCase)
{
    // The lookup takes the extension with its leading dot and matches it whole: "jpg" without the
    // dot and ".jpg " with a trailing space both fall back to application/octet-stream, as does an
    // extension outside the table such as ".jfif".
    const std::pair<const char*, const char*> cases[] = {
        { ".JPG", "image/jpeg" },     { ".jpeg", "image/jpeg" },          { ".png", "image/png" },
        { ".Gif", "image/gif" },      { ".webp", "image/webp" },          { ".bmp", "image/bmp" },
        { ".avif", "image/avif" },    { ".glb", "model/gltf-binary" },    { ".gltf", "model/gltf+json" },
        { ".obj", "model/obj" },      { ".STL", "model/stl" },            { ".ply", "application/x-ply" },
        { ".mp4", "video/mp4" },      { ".M4V", "video/mp4" },            { ".webm", "video/webm" },
        { ".mov", "video/quicktime" }, { ".mkv", "video/x-matroska" },    { ".MKV", "video/x-matroska" },
        { ".jfif", "application/octet-stream" },
        { "", "application/octet-stream" }, { "jpg", "application/octet-stream" }, { ".jpg ", "application/octet-stream" },
    };

    for (const auto& [extension, mime] : cases)
        EXPECT_EQ (KorvanelProcessor::mimeTypeForFile (extension), mime) << extension;
}

TEST (MediaLoader, LoadFillsTheSlotAndReportsTheChange)
{
    ScratchFolder scratch;
    auto processor = makeProcessor();
    const auto file = scratch.makeFile ("pictures/photo.JPG", 1234);

    // Both embedded pictures are stored first, so the checks below can tell that a load into bg
    // drops imageData and leaves logoData in place.
    processor->setUiState (juce::JSON::parse (R"({"imageData": "data:bg", "logoData": "data:logo"})"));
    ASSERT_TRUE (processor->beginMediaUpload ("bg", "image/png", "other.png", 4));
    // The revision is read after the upload was opened, so rev + 1 below counts the load alone.
    const auto rev = processor->mediaSlots[0].rev;

    ASSERT_TRUE (processor->loadMediaFile ("bg", file));

    juce::MemoryBlock expected;
    file.loadFileAsData (expected);
    const auto& slot = processor->mediaSlots[0];
    EXPECT_EQ (slot.data, expected);
    // The type comes from the extension .JPG; the image/png and other.png announced by the open
    // upload must not leak into the slot.
    EXPECT_EQ (slot.mime, "image/jpeg");
    EXPECT_EQ (slot.name, "photo.JPG");
    EXPECT_EQ (slot.path, file.getFullPathName());
    EXPECT_EQ (slot.rev, rev + 1);
    EXPECT_EQ (processor->lastMediaFolder, file.getParentDirectory().getFullPathName());
    EXPECT_TRUE (processor->mediaChanged.load());
    EXPECT_FALSE (processor->getUiState().hasProperty ("imageData"));
    EXPECT_TRUE (processor->getUiState().hasProperty ("logoData"));

    // The open upload into the slot was discarded.
    EXPECT_FALSE (processor->appendMediaChunk ("bg", "QUJD"));
}

TEST (MediaLoader, FilesOutsideTheSizeLimitsAndFoldersAreNotLoaded)
{
    ScratchFolder scratch;
    auto processor = makeProcessor();
    // 600 * 1024 * 1024 bytes, that is 600 MiB. It is a separate and larger limit than the 160 MiB
    // that uploads from the page may reach.
    constexpr juce::int64 limit = 629145600;

    // Sparse files: the size is what counts.
    auto sized = [&] (const char* name, juce::int64 size)
    {
        auto file = scratch.get().getChildFile (name);
        // The stream only creates the file. It is a temporary that closes at the end of this
        // statement, before truncate stretches the file to the wanted length.
        juce::FileOutputStream (file).flush();
        EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);
        return file;
    };

    EXPECT_FALSE (processor->loadMediaFile ("bg", sized ("empty.mp4", 0)));
    EXPECT_FALSE (processor->loadMediaFile ("bg", sized ("over.mp4", limit + 1)));
    EXPECT_FALSE (processor->loadMediaFile ("bg", scratch.get()));
    EXPECT_FALSE (processor->loadMediaFile ("bg", scratch.get().getChildFile ("missing.mp4")));
    // Four refused loads leave the revision at its initial 0 and raise no change flag, so a
    // refusal cannot be mistaken for new content.
    EXPECT_EQ (processor->mediaSlots[0].rev, 0);
    EXPECT_FALSE (processor->mediaChanged.load());

    // The limit itself is still allowed. This load reads the full 600 MiB into the slot, so the
    // test needs that much memory.
    ASSERT_TRUE (processor->loadMediaFile ("bg", sized ("limit.mp4", limit)));
    EXPECT_EQ ((juce::int64) processor->mediaSlots[0].data.getSize(), limit);
}

TEST (MediaLoader, LoadedPathsMustBeAbsoluteWithOneOfTheSlotsExtensions)
{
    // The first value is the slot index. The lists differ per slot: .mp4 is accepted for the
    // background but not the logo, and .glb for the model but not the background. Only the last
    // extension counts, so a.jpg.txt is refused, and a path starting with ~ is not absolute.
    const std::tuple<int, const char*, bool> cases[] = {
        { 0, "/m/a.jpg", true },    { 0, "/m/a.MP4", true },  { 0, "/m/a.webm", true },   { 0, "/m/a.glb", false },
        { 0, "/m/a.mkv", true },    { 0, "/m/a.MKV", true },  { 1, "/m/a.mkv", false },
        { 0, "/etc/passwd", false }, { 0, "a.jpg", false },   { 0, "", false },           { 0, "/m/a.jpg.txt", false },
        { 1, "/m/a.png", true },    { 1, "/m/a.mp4", false }, { 1, "~/a.png", false },
        { 2, "/m/a.GLB", true },    { 2, "/m/a.ply", true },  { 2, "/m/a.png", false },   { 2, "/m/.ssh/id_rsa", false },
    };

    for (const auto& [slot, path, loadable] : cases)
        EXPECT_EQ (KorvanelProcessor::isLoadableMediaPath (slot, path), loadable) << slot << " " << path;
}

TEST (MediaLoader, PresetPathsQueueLoadsOnlyForUsableExistingFiles)
{
    ScratchFolder scratch;
    auto processor = makeProcessor();
    const auto logo = scratch.makeFile ("logo.png", 10);
    const auto wrongType = scratch.makeFile ("notes.txt", 10);
    const auto model = scratch.makeFile ("model.glb", 12);

    // The background gets real bytes first ("QUJD" is "ABC"), so the test can show that a path to
    // a missing file does not empty a slot that is already filled.
    ASSERT_TRUE (processor->beginMediaUpload ("bg", "image/png", "a.png", 3));
    ASSERT_TRUE (processor->appendMediaChunk ("bg", "QUJD"));
    ASSERT_TRUE (processor->finishMediaUpload ("bg"));
    const auto bgBefore = slotData (*processor, 0);

    // A number, a string and an array must be ignored without queuing anything that changes a
    // slot.
    for (const auto& value : { juce::var ("not an object"), juce::var (3), juce::JSON::parse ("[\"/x.png\"]") })
        processor->loadMediaFromPaths (value);

    // The var made from this pointer below takes shared ownership of the object, so it needs no
    // delete.
    auto* paths = new juce::DynamicObject();
    paths->setProperty ("bg", scratch.get().getChildFile ("missing.png").getFullPathName());
    paths->setProperty ("logo", logo.getFullPathName());
    paths->setProperty ("model", wrongType.getFullPathName());
    processor->loadMediaFromPaths (juce::var (paths));
    ASSERT_TRUE (waitForMediaPool (*processor));

    EXPECT_EQ (slotData (*processor, 0), bgBefore);
    EXPECT_EQ (slotPath (*processor, 1), logo.getFullPathName());
    EXPECT_TRUE (slotData (*processor, 2).isEmpty());
    EXPECT_TRUE (slotPath (*processor, 2).isEmpty());

    // A relative path never resolves against the working folder.
    auto* relative = new juce::DynamicObject();
    // The file exists and has a model extension, so being relative is the only reason left to
    // refuse it.
    relative->setProperty ("model", model.getRelativePathFrom (juce::File::getCurrentWorkingDirectory()));
    processor->loadMediaFromPaths (juce::var (relative));
    ASSERT_TRUE (waitForMediaPool (*processor));
    EXPECT_TRUE (slotData (*processor, 2).isEmpty());
}

TEST (MediaLoader, ReloadQueuesSlotsThatKnowAPathButLostTheirBytes)
{
    ScratchFolder scratch;
    auto processor = makeProcessor();
    const auto background = scratch.makeFile ("bg.png", 20);
    const auto logo = scratch.makeFile ("logo.png", 30);

    {
        // Slots are shared with the pool's thread, so they are written under mediaLock. The block
        // ends before the reload, because waiting for the pool with the lock held could block a
        // job that needs it.
        const juce::ScopedLock lock (processor->mediaLock);
        processor->mediaSlots[0].path = background.getFullPathName();
        processor->mediaSlots[1].path = logo.getFullPathName();
        processor->mediaSlots[1].data = juce::MemoryBlock ("held", 4); // holds bytes: not reloaded
        processor->mediaSlots[2].path = scratch.get().getChildFile ("missing.glb").getFullPathName();
    }

    processor->reloadMissingMedia();
    ASSERT_TRUE (waitForMediaPool (*processor));

    EXPECT_EQ (slotData (*processor, 0).getSize(), 20u);
    // The file on disk has 30 bytes and the slot holds 4, so a size of 4 proves the slot was not
    // read again.
    EXPECT_EQ (slotData (*processor, 1).getSize(), 4u);
    EXPECT_TRUE (slotData (*processor, 2).isEmpty());
    // A failed reload keeps the path, so the slot still knows where its file belongs.
    EXPECT_EQ (slotPath (*processor, 2), scratch.get().getChildFile ("missing.glb").getFullPathName());
    EXPECT_TRUE (processor->mediaChanged.load());
}

TEST (MediaLoader, QueuedLoadsRunInOrderAndNotAfterShutDownStarts)
{
    ScratchFolder scratch;
    auto processor = makeProcessor();
    const auto first = scratch.makeFile ("first.png", 5);
    const auto second = scratch.makeFile ("second.png", 6);

    // Both loads target the same slot, so the final path shows which ran last. The empty File
    // queued after them must not undo the second load.
    processor->loadMediaFileAsync ("logo", first);
    processor->loadMediaFileAsync ("logo", second);
    processor->loadMediaFileAsync ("logo", juce::File());
    ASSERT_TRUE (waitForMediaPool (*processor));
    EXPECT_EQ (slotPath (*processor, 1), second.getFullPathName());

    // Once the flag is set, a load of a file that exists leaves the slot empty.
    processor->shuttingDown.store (true);
    processor->loadMediaFileAsync ("bg", first);
    ASSERT_TRUE (waitForMediaPool (*processor));
    EXPECT_TRUE (slotData (*processor, 0).isEmpty());
}
