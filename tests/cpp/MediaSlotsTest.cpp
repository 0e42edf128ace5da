/*
 * Checks uploads sent in base64 chunks and what the slots report afterwards. An upload runs
 * through beginMediaUpload, any number of appendMediaChunk calls and finishMediaUpload; the chunks
 * are staged in pendingData and pendingLength and replace the slot's data only at the finish.
 * Until then the earlier media is still served. Limits, refused chunks, restarts and clearing are
 * tested at each stage of that sequence. The last tests cover the JSON lists of slots and paths
 * and the conversion of sizes sent by the page.
 */
#include "MediaSlotFixture.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

using korvanel::KorvanelProcessor;
using korvanel::testing::makeProcessor;
using korvanel::testing::uploadMedia;

namespace
{
// 160 * 1024 * 1024 bytes, the largest upload that is accepted.
constexpr juce::int64 maxUpload = 167772160;

juce::String base64Of (const juce::MemoryBlock& bytes)
{
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// Fills a block with a repeatable pattern: seed 2 gives 2, 33, 64 and so on, wrapping at 256.
// Blocks with different small seeds differ at every position, so swapped or stale chunks show up
// in a comparison.
juce::MemoryBlock patternBytes (size_t size, int seed)
{
    juce::MemoryBlock bytes (size);

    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) (i * 31 + (size_t) seed);

    return bytes;
}

// The result of getMediaData is ignored: if the slot has nothing to serve, the block stays empty
// and that is what the caller sees.
juce::MemoryBlock servedBytes (KorvanelProcessor& processor, const juce::String& slot)
{
    juce::MemoryBlock bytes;
    juce::String mime;
    processor.getMediaData (slot, bytes, mime);
    return bytes;
}

// Returns a reference into the processor, taken without the lock, so later calls show through it.
// Tests that compare before and after copy the value, such as rev, first.
const korvanel::MediaSlot& slotOf (KorvanelProcessor& processor, int index)
{
    return processor.mediaSlots[(size_t) index];
}
} // namespace

TEST (MediaSlots, SlotNamesResolveExactlyAndEverythingElseIsTheBackground)
{
    // Names are compared in full and with case. Anything unknown, even "logo " with a trailing
    // space, lands on index 0 instead of giving an error, so a misspelt name acts on the
    // background.
    const std::pair<const char*, int> cases[] = { { "bg", 0 }, { "logo", 1 }, { "model", 2 }, { "", 0 },
                                                   { "Logo", 0 }, { "MODEL", 0 }, { "logo ", 0 }, { "video", 0 } };

    for (const auto& [name, index] : cases)
        EXPECT_EQ (korvanel::mediaSlotIndex (name), index) << name;
}

TEST (MediaSlots, BeginAcceptsOnlySizesFromOneByteTo160MiB)
{
    auto processor = makeProcessor();
    // The largest 64-bit value shows that the size is checked at full width; narrowed to 32 bits
    // it would become -1.
    const std::pair<juce::int64, bool> cases[] = { { 0, false }, { -1, false }, { -maxUpload, false }, { 1, true },
                                                   { maxUpload, true }, { maxUpload + 1, false },
                                                   { std::numeric_limits<juce::int64>::max(), false } };

    for (const auto& [size, accepted] : cases)
    {
        EXPECT_EQ (processor->beginMediaUpload ("bg", "image/png", "a.png", size), accepted) << size;
        EXPECT_EQ (slotOf (*processor, 0).uploading, accepted) << size;
        // Closes an accepted upload, so that the uploading flag in the next round comes from that
        // round's begin alone.
        processor->clearMediaSlot ("bg");
    }
}

TEST (MediaSlots, ChunksMustBeStrictBase64)
{
    auto processor = makeProcessor();
    ASSERT_TRUE (processor->beginMediaUpload ("logo", "image/png", "a.png", 64));
    ASSERT_TRUE (processor->appendMediaChunk ("logo", "QUJD")); // "ABC"

    // "QR==" has the right shape but is refused because its unused low bits are not zero: Q is 16
    // and R is 17, and the last four bits of R (0001) would be lost, where "QQ==" leaves none
    // over. "-_-_" is the URL alphabet's spelling of the accepted "+/+/". Line breaks, spaces and
    // padding before the end are refused too.
    const std::pair<const char*, bool> cases[] = {
        { "", true },          { "QQ==", true },       { "QUI=", true },      { "+/+/", true },
        { "QUJD\n", false },   { "QU JD", false },     { "QUJ", false },      { "QQ=", false },
        { "Q===", false },     { "QQ==QUJD", false },  { "QR==", false },     { "QUJ=QUJD", false },
        { "-_-_", false },     { "QUJD\r\n", false },  { "====", false },     { "\xc3\xa4QUJ", false },
    };

    // A refused chunk does not end the upload, otherwise the accepted cases further down the list
    // could not pass.
    for (const auto& [text, accepted] : cases)
        EXPECT_EQ (processor->appendMediaChunk ("logo", juce::String::fromUTF8 (text)), accepted) << text;

    // Only the accepted chunks were staged: "ABC", "A", "AB", "\xfb\xff\xbf".
    ASSERT_TRUE (processor->finishMediaUpload ("logo"));
    const auto& data = slotOf (*processor, 1).data;
    // 3 + 1 + 2 + 3 bytes; the empty chunk was accepted and added nothing.
    ASSERT_EQ (data.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (data.getData()), 6), "ABCAAB");
    EXPECT_EQ ((juce::uint8) data[6], 0xfb);
    EXPECT_EQ ((juce::uint8) data[8], 0xbf);
}

TEST (MediaSlots, FinishedUploadCommitsTheChunksInOrderWithCutTexts)
{
    auto processor = makeProcessor();
    // Gives the slot earlier content, so the final comparison also shows that a finish replaces
    // the data and does not append to it.
    uploadMedia (*processor, "logo", patternBytes (10, 1));
    const auto revBefore = slotOf (*processor, 1).rev;

    const auto longMime = juce::String::repeatedString ("m", 100);
    const auto longName = juce::String::repeatedString ("n", 250);
    // Each of these lengths leaves one byte over when divided by 3, so every chunk ends in "==".
    // That works only because chunks are decoded one by one; their joined text would have padding
    // in the middle.
    const juce::MemoryBlock parts[] = { patternBytes (1000, 2), patternBytes (1, 3), patternBytes (4099, 4) };

    // The announced size is not compared with what arrives.
    ASSERT_TRUE (processor->beginMediaUpload ("logo", longMime, longName, 10));

    juce::MemoryBlock expected;

    for (const auto& part : parts)
    {
        ASSERT_TRUE (processor->appendMediaChunk ("logo", base64Of (part)));
        expected.append (part.getData(), part.getSize());
    }

    ASSERT_TRUE (processor->finishMediaUpload ("logo"));

    const auto& slot = slotOf (*processor, 1);
    EXPECT_EQ (slot.data, expected);
    // The type is cut to 80 characters and the name to 200, without refusing the upload.
    EXPECT_EQ (slot.mime, longMime.substring (0, 80));
    EXPECT_EQ (slot.name, longName.substring (0, 200));
    EXPECT_TRUE (slot.path.isEmpty());
    // One step for the whole upload, whatever the number of chunks.
    EXPECT_EQ (slot.rev, revBefore + 1);
    EXPECT_FALSE (slot.uploading);
    // An upload does not set the change flag that a load from disk sets.
    EXPECT_FALSE (processor->mediaChanged.load());
}

TEST (MediaSlots, UploadAtTheLimitTakes320ChunksAndRefusesOneByteMore)
{
    auto processor = makeProcessor();
    // 512 KiB per chunk, so 320 chunks make exactly 160 MiB.
    const auto chunk = patternBytes (524288, 5);
    const auto chunkText = base64Of (chunk);

    ASSERT_TRUE (processor->beginMediaUpload ("bg", "video/mp4", "big.mp4", maxUpload));

    for (int i = 0; i < 320; ++i)
        ASSERT_TRUE (processor->appendMediaChunk ("bg", chunkText)) << i;

    // One byte more would pass the limit: refused, nothing staged, still open.
    EXPECT_FALSE (processor->appendMediaChunk ("bg", "QQ=="));
    EXPECT_TRUE (slotOf (*processor, 0).uploading);
    // An empty chunk still fits at the limit, and its acceptance confirms that the refusal above
    // left the upload open.
    EXPECT_TRUE (processor->appendMediaChunk ("bg", ""));

    ASSERT_TRUE (processor->finishMediaUpload ("bg"));
    const auto& data = slotOf (*processor, 0).data;
    ASSERT_EQ ((juce::int64) data.getSize(), maxUpload);
    // The last chunk starts at 319 * 524288. Comparing it shows that the refused byte neither
    // moved nor overwrote the end of the data.
    EXPECT_EQ (std::memcmp (static_cast<const char*> (data.getData()) + 319 * 524288, chunk.getData(), chunk.getSize()), 0);
}

TEST (MediaSlots, RefusedChunkPastTheLimitLeavesTheUploadOpenForSmallerOnes)
{
    auto processor = makeProcessor();
    ASSERT_TRUE (processor->beginMediaUpload ("model", "model/gltf-binary", "m.glb", 16));

    // Stage up to three bytes short of the limit without touching every byte
    // through base64: the staging reserves the room, the count is what matters.
    {
        const juce::ScopedLock lock (processor->mediaLock);
        auto& slot = processor->mediaSlots[2];
        // pendingData is the room and pendingLength the part of it in use, so both are set, under
        // the lock. The announced size of 16 plays no part in the limit, which is the fixed
        // maximum.
        slot.pendingData.setSize ((size_t) maxUpload, false);
        slot.pendingLength = (size_t) maxUpload - 3;
    }

    EXPECT_FALSE (processor->appendMediaChunk ("model", "QUJDRA==")); // 4 bytes: one too many
    // The count is unchanged after the refusal: a chunk is taken whole or not at all, and the 3
    // bytes that would have fitted are not stored.
    EXPECT_EQ (slotOf (*processor, 2).pendingLength, (size_t) maxUpload - 3);
    EXPECT_TRUE (processor->appendMediaChunk ("model", "QUJD")); // exactly to the limit
    EXPECT_FALSE (processor->appendMediaChunk ("model", "QQ=="));
    EXPECT_EQ (slotOf (*processor, 2).pendingLength, (size_t) maxUpload);
}

TEST (MediaSlots, ChunksAndFinishesWithoutAnOpenUploadFail)
{
    auto processor = makeProcessor();
    const auto rev = slotOf (*processor, 0).rev;

    EXPECT_FALSE (processor->appendMediaChunk ("bg", "QUJD"));
    EXPECT_FALSE (processor->finishMediaUpload ("bg"));

    // A finish without chunks fails and closes the upload.
    ASSERT_TRUE (processor->beginMediaUpload ("bg", "image/png", "a.png", 3));
    // Failing here also closes the upload, so the chunk and the second finish below are refused
    // and a new begin is needed.
    EXPECT_FALSE (processor->finishMediaUpload ("bg"));
    EXPECT_FALSE (processor->appendMediaChunk ("bg", "QUJD"));
    EXPECT_FALSE (processor->finishMediaUpload ("bg"));

    // Chunks into one slot do not feed an upload open in another.
    ASSERT_TRUE (processor->beginMediaUpload ("logo", "image/png", "a.png", 3));
    EXPECT_FALSE (processor->appendMediaChunk ("model", "QUJD"));

    // None of the failed calls above counts as a change of the slot.
    EXPECT_EQ (slotOf (*processor, 0).rev, rev);
    EXPECT_TRUE (slotOf (*processor, 0).data.isEmpty());
}

TEST (MediaSlots, OpenUploadKeepsServingThePreviousMediaAndASecondBeginStartsOver)
{
    auto processor = makeProcessor();
    const auto first = patternBytes (100, 6);
    uploadMedia (*processor, "bg", first, "image/jpeg", "old.jpg");

    ASSERT_TRUE (processor->beginMediaUpload ("bg", "image/png", "new.png", 50));
    ASSERT_TRUE (processor->appendMediaChunk ("bg", base64Of (patternBytes (50, 7))));
    // The 50 staged bytes are not visible yet. Bytes and name both still belong to the old media,
    // so a reader never sees a mix of the two.
    EXPECT_EQ (servedBytes (*processor, "bg"), first);
    EXPECT_EQ (processor->getMediaInfo()["bg"]["name"].toString(), "old.jpg");

    const auto second = patternBytes (20, 8);
    // Begins again without finishing. If the staged 50 bytes were kept, the slot would end with 70
    // bytes instead of the 20 of the second attempt.
    ASSERT_TRUE (processor->beginMediaUpload ("bg", "image/png", "new.png", 20));
    ASSERT_TRUE (processor->appendMediaChunk ("bg", base64Of (second)));
    ASSERT_TRUE (processor->finishMediaUpload ("bg"));
    EXPECT_EQ (servedBytes (*processor, "bg"), second);
}

TEST (MediaSlots, ClearingDuringAnUploadEndsItAndEmptiesTheSlot)
{
    auto processor = makeProcessor();
    uploadMedia (*processor, "logo", patternBytes (10, 9));
    const auto rev = slotOf (*processor, 1).rev;

    ASSERT_TRUE (processor->beginMediaUpload ("logo", "image/png", "b.png", 10));
    ASSERT_TRUE (processor->appendMediaChunk ("logo", "QUJD"));
    processor->clearMediaSlot ("logo");

    EXPECT_FALSE (processor->appendMediaChunk ("logo", "QUJD"));
    EXPECT_FALSE (processor->finishMediaUpload ("logo"));
    // Only the clear counts; the upload that was cut off adds no revision of its own.
    EXPECT_EQ (slotOf (*processor, 1).rev, rev + 1);
    EXPECT_FALSE (processor->getMediaInfo().hasProperty ("logo"));
    EXPECT_TRUE (slotOf (*processor, 1).pendingData.isEmpty());

    // Both outputs start with a marker, to show that a failed read leaves the caller's variables
    // as they were.
    juce::MemoryBlock bytes ("keep", 4);
    juce::String mime ("keep");
    EXPECT_FALSE (processor->getMediaData ("logo", bytes, mime));
    EXPECT_EQ (mime, "keep");
    EXPECT_EQ (bytes.getSize(), 4u);
}

TEST (MediaSlots, EmptyMimeIsServedAsOctetStream)
{
    auto processor = makeProcessor();
    uploadMedia (*processor, "model", patternBytes (5, 10), "", "m.bin");

    juce::MemoryBlock bytes;
    juce::String mime;
    ASSERT_TRUE (processor->getMediaData ("model", bytes, mime));
    EXPECT_EQ (mime, "application/octet-stream");
    // The fallback type is applied when serving; the slot and its info keep the empty text.
    EXPECT_EQ (processor->getMediaInfo()["model"]["mime"].toString(), "");
}

TEST (MediaSlots, InfoListsSlotsWithBytesAndPathsListsSlotsWithPaths)
{
    auto processor = makeProcessor();
    EXPECT_EQ (juce::JSON::toString (processor->getMediaInfo(), true), "{}");
    EXPECT_EQ (juce::JSON::toString (processor->getMediaPaths(), true), "{}");

    uploadMedia (*processor, "model", patternBytes (7, 11), "model/stl", "m.stl");
    {
        const juce::ScopedLock lock (processor->mediaLock);
        // Paths are set by hand because an upload leaves them empty, as the page sends no
        // location.
        processor->mediaSlots[0].path = "/somewhere/bg.png"; // a path without bytes
        processor->mediaSlots[2].path = "/somewhere/m.stl";
    }

    const auto rev = slotOf (*processor, 2).rev;
    // The comparison is on text, so it fixes the order of the members as well as their values. The
    // background has a path but no bytes, so it is missing here and listed only among the paths
    // below.
    EXPECT_EQ (juce::JSON::toString (processor->getMediaInfo(), true),
               "{\"model\": {\"rev\": " + juce::String (rev)
                   + ", \"mime\": \"model/stl\", \"name\": \"m.stl\", \"path\": \"/somewhere/m.stl\", \"size\": 7}}");
    EXPECT_EQ (juce::JSON::toString (processor->getMediaPaths(), true),
               "{\"bg\": \"/somewhere/bg.png\", \"model\": \"/somewhere/m.stl\"}");
}

TEST (MediaSlots, PageSizeFieldsConvertSafely)
{
    // Fractions are cut towards zero: 12.9 gives 12 and -3.5 gives -3. Finite doubles out of range
    // are held at the nearest 64-bit limit, while NaN, infinities, void, arrays and digit strings
    // too long for 64 bits give -1. Since beginMediaUpload refuses -1 and the extreme values
    // alike, such a field cannot open an upload.
    const std::pair<juce::var, juce::int64> cases[] = {
        { juce::var (5), 5 },
        { juce::var ((juce::int64) 167772160), 167772160 },
        { juce::var (12.9), 12 },
        { juce::var (-3.5), -3 },
        { juce::var (std::numeric_limits<double>::quiet_NaN()), -1 },
        { juce::var (std::numeric_limits<double>::infinity()), -1 },
        { juce::var (-std::numeric_limits<double>::infinity()), -1 },
        { juce::var (1.0e300), std::numeric_limits<juce::int64>::max() },
        { juce::var (-1.0e300), std::numeric_limits<juce::int64>::min() },
        { juce::var ("42"), 42 },
        { juce::var ("99999999999999999999999"), -1 },
        { juce::var(), -1 },
        { juce::var (juce::Array<juce::var> { 1 }), -1 },
    };

    for (const auto& [value, expected] : cases)
        EXPECT_EQ (KorvanelProcessor::toByteCount (value), expected) << juce::JSON::toString (value);
}
