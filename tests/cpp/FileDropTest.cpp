#include "EditorTestHarness.h"
#include "ProcessorFixture.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

using namespace korvanel;
using namespace korvanel::testing;

namespace
{
struct FileDropTest : ::testing::Test
{
    ScratchFolder scratch;
    EditorHarness harness;
    juce::File photo = scratch.makeFile ("holiday/beach.JPG", 300);
    juce::File notes = scratch.makeFile ("work/notes.pdf", 20);

    juce::String bgPath()
    {
        const juce::ScopedLock lock (harness.processor->mediaLock);
        return harness.processor->mediaSlots[0].path;
    }
};
} // namespace

TEST_F (FileDropTest, ThePageHearsOfADragByNamesAndTypesOfLocalFilesOnly)
{
    const auto folder = scratch.get().getChildFile ("holiday").getFullPathName();
    const auto missing = scratch.get().getChildFile ("gone.png").getFullPathName();
    const juce::StringArray entries { notes.getFullPathName(), "https://example.org/clip.mp4", photo.getFullPathName(),
                                      "relative/a.png", "~/b.png", folder, missing };

    EXPECT_TRUE (harness.editor->isInterestedInFileDrag (entries));
    EXPECT_FALSE (harness.editor->isInterestedInFileDrag ({ "https://example.org/clip.mp4", folder }));

    harness.editor->fileDragEnter (entries, 10, 10);
    harness.editor->fileDragExit (entries);
    harness.editor->filesDropped (entries, 10, 10);

    const juce::String files = R"([{"name": "notes.pdf", "type": ""}, {"name": "beach.JPG", "type": "image/jpeg"}])";
    const char* phases[] = { "enter", "leave", "drop" };
    ASSERT_EQ (harness.events.size(), 3u);

    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (harness.events[i].name, "fileDrag");
        EXPECT_EQ (harness.events[i].value["phase"].toString(), phases[i]);
        EXPECT_EQ (juce::JSON::toString (harness.events[i].value["files"], true), files);
    }

    // Without a loaded page nobody would hear of the drop.
    harness.disconnectPage();
    EXPECT_FALSE (harness.editor->isInterestedInFileDrag ({ photo.getFullPathName() }));
}

TEST_F (FileDropTest, OnlyAPictureOrVideoOfTheLastDropIsLoadedOnceAsTheBackground)
{
    const auto drop = [this] (const juce::StringArray& files, int index)
    {
        harness.editor->filesDropped (files, 0, 0);
        harness.editor->handleCommand (EditorHarness::command ("mediaDrop", { { "index", index } }));
        return waitForMediaPool (*harness.processor);
    };

    // A file that is no picture or video is never read, whatever the page asks.
    ASSERT_TRUE (drop ({ notes.getFullPathName() }, 0));
    EXPECT_EQ (bgPath(), "");

    // A new drag takes back what an earlier drop offered.
    harness.editor->filesDropped ({ photo.getFullPathName() }, 0, 0);
    harness.editor->fileDragEnter ({ notes.getFullPathName() }, 0, 0);
    harness.editor->handleCommand (EditorHarness::command ("mediaDrop", { { "index", 0 } }));
    ASSERT_TRUE (waitForMediaPool (*harness.processor));
    EXPECT_EQ (bgPath(), "");

    harness.editor->filesDropped ({ notes.getFullPathName(), photo.getFullPathName() }, 0, 0);

    // Indices that name no dropped file do nothing.
    for (const auto& index : { juce::var ("1"), juce::var (-1), juce::var (2), juce::var (0.5), juce::var() })
    {
        harness.editor->handleCommand (EditorHarness::command ("mediaDrop", { { "index", index } }));
        ASSERT_TRUE (waitForMediaPool (*harness.processor));
        EXPECT_EQ (bgPath(), "") << juce::JSON::toString (index);
    }

    harness.editor->handleCommand (EditorHarness::command ("mediaDrop", { { "index", 1 } }));
    ASSERT_TRUE (waitForMediaPool (*harness.processor));
    EXPECT_EQ (bgPath(), photo.getFullPathName());
    EXPECT_EQ (harness.processor->mediaSlots[0].name, "beach.JPG");
    EXPECT_TRUE (harness.processor->mediaChanged.load());

    // The drop is used up: the page cannot load its other file afterwards.
    harness.editor->handleCommand (EditorHarness::command ("mediaDrop", { { "index", 0 } }));
    ASSERT_TRUE (waitForMediaPool (*harness.processor));
    EXPECT_EQ (bgPath(), photo.getFullPathName());
}

// Each kind of background video reaches the page with the type its extension
// stands for, and the page's choice of it is read as the background; a file
// of a kind no slot takes is named without a type and never read.
TEST_F (FileDropTest, EachKindOfVideoReachesThePageByItsTypeAndLoadsAsTheBackground)
{
    struct Row { const char* name; const char* type; bool loads; };
    const Row rows[] = {
        { "clip.mp4", "video/mp4", true },
        { "clip.webm", "video/webm", true },
        { "clip.mkv", "video/x-matroska", true },
        { "TAKE.MKV", "video/x-matroska", true },
        { "clip.mov", "video/quicktime", true },
        { "clip.avi", "", false },
    };

    juce::String background;

    for (const auto& row : rows)
    {
        const auto file = scratch.makeFile (juce::String ("videos/") + row.name, 64);
        harness.editor->filesDropped ({ file.getFullPathName() }, 0, 0);
        const auto dropped = harness.lastEvent ("fileDrag");
        EXPECT_EQ (dropped["files"][0]["name"].toString(), row.name);
        EXPECT_EQ (dropped["files"][0]["type"].toString(), row.type) << row.name;

        harness.editor->handleCommand (EditorHarness::command ("mediaDrop", { { "index", 0 } }));
        ASSERT_TRUE (waitForMediaPool (*harness.processor));

        if (row.loads)
            background = file.getFullPathName();

        EXPECT_EQ (bgPath(), background) << row.name;
    }
}
