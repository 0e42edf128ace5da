/*
 * Exercises provideResource, which turns a request path into bytes and a MIME type, or into
 * nothing. Fixed paths must match exactly and are answered from BinaryData; media paths match by
 * prefix and are answered from the processor's slots. A range query is stricter, since the path
 * must then name a revision the slot still knows. Tests that just need slot content write it with
 * setSlot, while the one on earlier revisions uses the processor's own upload, load and clear
 * calls, which maintain that history.
 */
#include "editor/ResourceProvider.h"
#include "ProcessorFixture.h"
#include "ScratchFolder.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{

using korvanel::provideResource;

// Builds the string from pointer and size, so zero bytes inside a picture do not cut the
// comparison short.
std::string text (const korvanel::WebBrowserComponent::Resource& resource)
{
    return std::string (reinterpret_cast<const char*> (resource.getData()), resource.getSize());
}

std::string bytesOf (const char* identifier)
{
    int size = 0;
    // The lookup fills in size, so it has to finish before the string is built from it.
    const auto* data = BinaryData::getNamedResource (identifier, size);
    return std::string (data, (size_t) size);
}

// Writes a slot directly, bypassing the processor's upload and load calls. It raises the revision
// but adds nothing to the slot's earlier list, so the revision it replaces cannot be read
// afterwards.
void setSlot (korvanel::KorvanelProcessor& processor, const char* slot, const std::string& bytes, const juce::String& mime)
{
    // Data, type and revision change together under the lock, so a reader that takes it cannot see
    // a mix of two files.
    const juce::ScopedLock lock (processor.mediaLock);
    auto& media = processor.mediaSlots[(size_t) korvanel::mediaSlotIndex (slot)];
    media.data = juce::MemoryBlock (bytes.data(), bytes.size());
    media.mime = mime;
    ++media.rev;
}

// Each test gets its own processor, so slots start empty and revisions do not carry over from one
// test to the next.
class ResourceProviderTest : public ::testing::Test
{
protected:
    std::unique_ptr<korvanel::KorvanelProcessor> processor = korvanel::testing::makeProcessor();
};

TEST_F (ResourceProviderTest, ServesTheFixedRoutesFromTheResourceTable)
{
    struct Row { const char* path; const char* identifier; const char* mime; };
    const Row rows[] = {
        { "/", "index_html", "text/html; charset=utf-8" },
        { "/index.html", "index_html", "text/html; charset=utf-8" },
        { "/logo.jpg", "logo_jpg", "image/jpeg" },
        { "/Szene1.jpg", "Szene1_jpg", "image/jpeg" },
        { "/Szene6.jpg", "Szene6_jpg", "image/jpeg" },
    };

    for (const auto& row : rows)
    {
        const auto resource = provideResource (*processor, row.path);
        // An empty optional must not be dereferenced, so the test stops here instead of going on
        // to the checks below.
        ASSERT_TRUE (resource.has_value()) << row.path;
        EXPECT_EQ (resource->mimeType, row.mime) << row.path;
        EXPECT_EQ (text (*resource), bytesOf (row.identifier)) << row.path;
    }
}

TEST_F (ResourceProviderTest, ListsTheBuiltInScenes)
{
    const auto resource = provideResource (*processor, "/scenes.json");
    ASSERT_TRUE (resource.has_value());
    EXPECT_EQ (resource->mimeType, "application/json");
    // The names are bare file names in numeric order, without the leading slash that the routes
    // have.
    EXPECT_EQ (text (*resource), R"(["Szene1.jpg","Szene2.jpg","Szene3.jpg","Szene4.jpg","Szene5.jpg","Szene6.jpg"])");
}

TEST_F (ResourceProviderTest, AnswersNothingOutsideTheRoutes)
{
    // Fixed routes compare the whole path with case: a query, a fragment or a trailing slash is
    // enough to miss. The media prefixes are in lower case too, so "/userBG/1" misses, and "/user"
    // is too short to be one of them.
    for (const char* path : { "", "/INDEX.HTML", "/Index.html", "/index.htm", "/index.html/", "/logo.jpg?x",
                              "/LOGO.JPG", "/scenes.json?x", "/scenes.JSON", "/szene1.jpg", "/Szene7.jpg",
                              "/Szene1.JPG", "/Szene", "/Szene1.jpg#top", "/index_html", "/../index.html",
                              "/other", "/userBG/1", "/user" })
        EXPECT_FALSE (provideResource (*processor, path).has_value()) << path;
}

TEST_F (ResourceProviderTest, ServesEachMediaSlotByPrefixWhateverFollows)
{
    setSlot (*processor, "bg", "background bytes", "image/png");
    setSlot (*processor, "logo", "logo bytes", "image/webp");
    setSlot (*processor, "model", "model bytes", "model/gltf-binary");

    struct Row { const char* path; const char* bytes; const char* mime; };
    // Without a range the rest of the path is ignored, so a number there need not be the slot's
    // revision. The slot was written once, yet /5 and /6 both give its bytes.
    const Row rows[] = {
        { "/userbg/5", "background bytes", "image/png" },
        { "/userbg/6", "background bytes", "image/png" },
        { "/userbgX", "background bytes", "image/png" },
        { "/userbg", "background bytes", "image/png" },
        { "/userlogo/1", "logo bytes", "image/webp" },
        { "/userlogo?x", "logo bytes", "image/webp" },
        { "/usermodel/2", "model bytes", "model/gltf-binary" },
        { "/usermodelfoo", "model bytes", "model/gltf-binary" },
    };

    for (const auto& row : rows)
    {
        const auto resource = provideResource (*processor, row.path);
        ASSERT_TRUE (resource.has_value()) << row.path;
        EXPECT_EQ (text (*resource), row.bytes) << row.path;
        EXPECT_EQ (resource->mimeType, row.mime) << row.path;
    }
}

// A large video is read a slice at a time, each slice from the revision the
// page began with: a slice of another file would corrupt the stream.
TEST_F (ResourceProviderTest, ServesPartsOfTheSlotsCurrentRevisionOnly)
{
    setSlot (*processor, "bg", "0123456789", "video/mp4");
    const auto rev = juce::String (processor->mediaSlots[(size_t) korvanel::mediaSlotIndex ("bg")].rev);

    struct Row { juce::String path; const char* bytes; };
    // The range includes from and excludes to: 3 to 10 gives the seven bytes "3456789". The two
    // may come in either order, and an end past the data is cut to its size, so 8 to 999999999999
    // gives "89".
    const Row rows[] = {
        { "/userbg/" + rev + "?from=0&to=4", "0123" },
        { "/userbg/" + rev + "?from=3&to=10", "3456789" },
        { "/userbg/" + rev + "?from=9&to=10", "9" },
        { "/userbg/" + rev + "?to=6&from=2", "2345" },
        { "/userbg/" + rev + "?from=8&to=999999999999", "89" },
    };

    for (const auto& row : rows)
    {
        const auto resource = provideResource (*processor, row.path);
        ASSERT_TRUE (resource.has_value()) << row.path;
        EXPECT_EQ (text (*resource), row.bytes) << row.path;
        EXPECT_EQ (resource->mimeType, "video/mp4") << row.path;
    }

    // One above the current revision, so it names nothing yet. The setSlot call further down makes
    // it the current one.
    const auto other = juce::String (processor->mediaSlots[(size_t) korvanel::mediaSlotIndex ("bg")].rev + 1);
    // Refused here are a revision that is unknown, not a number or absent, a start at the end of
    // the ten bytes, an empty, reversed or negative range, a missing end, and a number with an
    // exponent. The sixteen-digit end is refused as well, although the twelve-digit one above was
    // merely cut to size.
    for (const juce::String& path : juce::StringArray { "/userbg/" + other + "?from=0&to=4", "/userbg/" + rev + "?from=10&to=12", "/userbg/" + rev + "?from=4&to=4",
                              "/userbg/" + rev + "?from=5&to=2", "/userbg/" + rev + "?from=-1&to=2", "/userbg/" + rev + "?from=0",
                              "/userbg/" + rev + "?from=0&to=1e3", "/userbg/x?from=0&to=4", "/userbg?from=0&to=4",
                              "/userbg/" + rev + "?from=0&to=9999999999999999" })
        EXPECT_FALSE (provideResource (*processor, path).has_value()) << path;

    // A revision that is no longer the slot's gives nothing.
    setSlot (*processor, "bg", "abcdefghij", "video/mp4");
    EXPECT_FALSE (provideResource (*processor, "/userbg/" + rev + "?from=0&to=4").has_value());
    // The same path was refused before the slot was rewritten; now its number matches and it gives
    // the new bytes.
    EXPECT_EQ (text (*provideResource (*processor, "/userbg/" + other + "?from=0&to=4")), "abcd");
}

// A background video goes on reading its file while another file the page
// has not taken yet (chosen in the native dialog, dropped, restored) holds the
// slot, and for good when the page refuses that one: its revision stays
// readable, from its file while that is unchanged, else from kept bytes. Once
// the page stores or clears the slot itself nothing earlier is read.
TEST_F (ResourceProviderTest, ServesPartsOfEarlierRevisionsThePageMayStillPlay)
{
    korvanel::testing::ScratchFolder scratch;
    const auto write = [&scratch] (const char* name, const char* bytes)
    {
        const auto file = scratch.get().getChildFile (name);
        file.replaceWithText (bytes);
        return file;
    };
    // Asks for bytes 2 to 5 of a revision. The word "none" stands for no answer and occurs in none
    // of the test contents, so it cannot be mistaken for a slice.
    const auto part = [this] (int rev)
    {
        const auto resource = provideResource (*processor, "/userbg/" + juce::String (rev) + "?from=2&to=6");
        return resource ? text (*resource) : std::string ("none");
    };
    // This is a reference, so slot.rev follows each load. The revisions needed later are copied
    // into their own variables before the next load changes it.
    const auto& slot = processor->mediaSlots[(size_t) korvanel::mediaSlotIndex ("bg")];

    // Uploaded bytes, then three files read from disk.
    ASSERT_TRUE (processor->beginMediaUpload ("bg", "video/mp4", "up.mp4", 10));
    // The chunk decodes to ten bytes, the size announced when the upload began.
    ASSERT_TRUE (processor->appendMediaChunk ("bg", "VVVWVldXWFhZWQ==")); // "UUVVWWXXYY"
    ASSERT_TRUE (processor->finishMediaUpload ("bg"));
    const auto uploaded = slot.rev;
    const auto first = write ("first.mp4", "0123456789");
    ASSERT_TRUE (processor->loadMediaFile ("bg", first));
    const auto fromFirst = slot.rev;
    ASSERT_TRUE (processor->loadMediaFile ("bg", write ("refused.webm", "abcdefghij")));
    const auto fromRefused = slot.rev;
    ASSERT_TRUE (processor->loadMediaFile ("bg", write ("current.mp4", "ABCDEFGHIJ")));

    EXPECT_EQ (part (uploaded), "VVWW");
    EXPECT_EQ (part (fromFirst), "2345");
    EXPECT_EQ (part (fromRefused), "cdef");
    EXPECT_EQ (part (slot.rev), "CDEF");

    // Files read from disk cost no memory once replaced: only the uploaded
    // bytes, which have no file, are kept.
    {
        const juce::ScopedLock lock (processor->mediaLock);
        // Four revisions were made and the newest is the slot itself, which leaves three earlier
        // ones, oldest first: the upload, first.mp4 and refused.webm.
        ASSERT_EQ (slot.earlier.size(), 3u);
        EXPECT_NE (slot.earlier[0].bytes, nullptr);
        EXPECT_EQ (slot.earlier[1].bytes, nullptr);
        EXPECT_EQ (slot.earlier[2].bytes, nullptr);
    }

    // A file changed on disk is not the revision any more; its end and
    // beyond give nothing either.
    first.replaceWithText ("9876543210");
    // The new text is also ten bytes long and is written moments after the old one, so neither
    // size nor a coarse file time need reveal the change. Moving the time five seconds ahead makes
    // it plain.
    first.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    EXPECT_EQ (part (fromFirst), "none");
    EXPECT_FALSE (provideResource (*processor, "/userbg/" + juce::String (fromRefused) + "?from=10&to=12").has_value());
    // An earlier revision follows the same range rules as the current one: the end of 99 is cut to
    // ten, which leaves "ij".
    EXPECT_EQ (text (*provideResource (*processor, "/userbg/" + juce::String (fromRefused) + "?from=8&to=99")), "ij");

    // A clear (or the page's own upload) ends them all.
    processor->clearMediaSlot ("bg");
    // The revision of first.mp4 is left out because it already gave nothing before the clear.
    for (const auto rev : { uploaded, fromRefused, slot.rev - 1 })
        EXPECT_EQ (part (rev), "none") << rev;
}

TEST_F (ResourceProviderTest, EmptySlotsGiveNothingAndEmptyTypesAreOctetStreams)
{
    for (const char* path : { "/userbg/1", "/userlogo/1", "/usermodel/1" })
        EXPECT_FALSE (provideResource (*processor, path).has_value()) << path;

    // A slot with bytes but no type is still served, under the generic type.
    setSlot (*processor, "logo", "logo bytes", "");
    const auto untyped = provideResource (*processor, "/userlogo/3");
    ASSERT_TRUE (untyped.has_value());
    EXPECT_EQ (untyped->mimeType, "application/octet-stream");

    // Data alone decides whether a slot answers: this one has a valid type and a new revision but
    // no bytes.
    setSlot (*processor, "logo", "", "image/png");
    for (const char* path : { "/userlogo", "/userlogo/3", "/userlogo/4" })
        EXPECT_FALSE (provideResource (*processor, path).has_value()) << path;
}

// A slot's MIME type comes from an upload or a saved state. Only media types
// pass as they are; anything that could make the web view run or show the
// bytes as a page under the root is served as an octet stream.
TEST_F (ResourceProviderTest, ServesOnlyMediaTypesAsGiven)
{
    struct Row { const char* stored; const char* served; };
    // The types are matched one by one, not by their first half: image/svg+xml can carry scripts
    // and is turned down although it is an image, and so is an unlisted model type. Case is
    // ignored and the answer is in lower case, while a parameter or line break after a good type
    // spoils the match.
    const Row rows[] = {
        { "image/jpeg", "image/jpeg" },
        { "image/gif", "image/gif" },
        { "IMAGE/PNG", "image/png" },
        { "video/mp4", "video/mp4" },
        { "video/quicktime", "video/quicktime" },
        { "video/webm", "video/webm" },
        { "video/x-matroska", "video/x-matroska" },
        { "model/gltf-binary", "model/gltf-binary" },
        { "model/gltf+json", "model/gltf+json" },
        { "model/obj", "model/obj" },
        { "model/stl", "model/stl" },
        { "application/x-ply", "application/x-ply" },
        { "text/html", "application/octet-stream" },
        { "text/html; charset=utf-8", "application/octet-stream" },
        { "application/xhtml+xml", "application/octet-stream" },
        { "image/svg+xml", "application/octet-stream" },
        { "text/javascript", "application/octet-stream" },
        { "application/json", "application/octet-stream" },
        { "model/vnd.other", "application/octet-stream" },
        { "image/png; x=1", "application/octet-stream" },
        { "image/png\r\nSet-Cookie: a=b", "application/octet-stream" },
        { "image/", "application/octet-stream" },
        { "image", "application/octet-stream" },
        { "", "application/octet-stream" },
    };

    for (const auto& row : rows)
    {
        setSlot (*processor, "bg", "bytes", row.stored);
        // The revision rises with each row while the path keeps its 1, which works because a path
        // without a range ignores the number.
        const auto resource = provideResource (*processor, "/userbg/1");
        ASSERT_TRUE (resource.has_value()) << row.stored;
        EXPECT_EQ (resource->mimeType, row.served) << row.stored;
    }
}

} // namespace
