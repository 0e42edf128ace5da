/*
 * Exercises saving and restoring a processor's whole state as one block: page settings,
 * parameters, media paths and media bytes. A block is either bare JSON, or an 8-byte header, JSON
 * and the bytes of the embedded slots in slot order. Tests build blocks by hand or through save(),
 * feed them to restore(), then look at parameters, slots and stateGeneration, which goes up by one
 * per accepted block. Bytes in the block win over a path; a slot left without bytes is loaded from
 * its path on a background pool, so tests wait for that pool before relying on such a slot.
 */
#include "ProcessorFixture.h"
#include "parameters/ParameterConversions.h"
#include "ScratchFolder.h"
#include "StateBlockLayout.h"

#include "parameters/JsonText.h"

#include <gtest/gtest.h>

#include <cstring>

using korvanel::KorvanelProcessor;
using korvanel::testing::makeProcessor;
using korvanel::testing::makeStateBlock;
using korvanel::testing::plainValue;
using korvanel::testing::ScratchFolder;
using korvanel::testing::stateBlockJsonLength;
using korvanel::testing::waitForMediaPool;

namespace
{
// Media up to this total, 40 x 1024 x 1024 bytes, are embedded whole; beyond it, slots with a file
// on disk travel by path.
constexpr size_t mib40 = 41943040;
// 16 MiB, inclusive for the JSON of a binary block but exclusive for bare JSON: the tests below
// accept 16777216 bytes in the first case and 16777215 in the second.
constexpr size_t jsonLimit = 16777216;

juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// Writes one byte per 4096 plus the last one, so 40 MiB takes about 10240 writes. With size 10000
// and seed 2, bytes 0, 4096 and 8192 become 2, 3 and 4, and byte 9999 becomes 2.
juce::MemoryBlock pattern (size_t size, int seed)
{
    juce::MemoryBlock bytes (size);

    for (size_t i = 0; i < size; i += 4096)
        bytes[i] = (char) (i / 4096 + (size_t) seed);

    // For an empty block size - 1 would wrap round to the largest size_t.
    if (size > 0)
        bytes[size - 1] = (char) seed;

    return bytes;
}

// The JSON part of a block in either layout.
juce::var jsonOf (const juce::MemoryBlock& block)
{
    // The JSON starts after the 8 header bytes and has no terminator, so its length has to be
    // passed on; media bytes may follow directly.
    if (const auto length = stateBlockJsonLength (block))
        return juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) *length));

    return juce::JSON::parse (block.toString());
}

bool isBinary (const juce::MemoryBlock& block)
{
    return stateBlockJsonLength (block).has_value();
}

void restore (KorvanelProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

juce::MemoryBlock save (KorvanelProcessor& processor)
{
    // The block starts with 16 bytes of old content, so saving has to replace it; appended output
    // would not match the expected text.
    juce::MemoryBlock block ("previous content", 16);
    processor.getStateInformation (block);
    return block;
}

// Fills a slot directly, without the processor's own loading. An empty path stands for an upload
// with no file behind it. Raising rev marks the content as new, which the message about media too
// large to save depends on.
void putMedia (KorvanelProcessor& processor, int slot, juce::MemoryBlock bytes, const juce::String& name,
               const juce::String& path = {})
{
    const juce::ScopedLock lock (processor.mediaLock);
    auto& s = processor.mediaSlots[(size_t) slot];
    s.data = std::move (bytes);
    s.mime = "image/png";
    s.name = name;
    s.path = path;
    ++s.rev;
}

// Everything a refused block must leave as it was.
struct Observed
{
    // Goes up once per accepted block, so it reveals a block that got through even if it brought
    // back equal values.
    int generation;
    std::array<int, 3> revs;
    std::array<juce::MemoryBlock, 3> data;
    std::array<juce::String, 3> paths;
    juce::String ui;
    juce::String parameters;

    explicit Observed (KorvanelProcessor& processor)
        : generation (processor.stateGeneration.load()),
          ui (juce::JSON::toString (processor.getUiState(), true)),
          parameters (juce::JSON::toString (korvanel::parametersToVar (processor.parameterState), true))
    {
        const juce::ScopedLock lock (processor.mediaLock);

        for (size_t i = 0; i < 3; ++i)
        {
            revs[i] = processor.mediaSlots[i].rev;
            data[i] = processor.mediaSlots[i].data;
            paths[i] = processor.mediaSlots[i].path;
        }
    }

    bool operator== (const Observed& other) const
    {
        return generation == other.generation && revs == other.revs && data == other.data && paths == other.paths
            && ui == other.ui && parameters == other.parameters;
    }
};

// A processor with something in every part of its state.
std::unique_ptr<KorvanelProcessor> busyProcessor()
{
    // Slot 0 has a path, slot 1 has bytes without one and slot 2 stays empty, leaving revisions 1,
    // 1 and 0. drift moves from its default 0.8 to 1.5, so that a reset shows.
    auto processor = makeProcessor();
    putMedia (*processor, 0, pattern (100, 1), "bg.png", "/media/bg.png");
    putMedia (*processor, 1, pattern (50, 2), "logo.png");
    processor->setUiState (juce::JSON::parse (R"({"settings": {"drift": "1.2"}, "planSeed": 5})"));
    korvanel::setParameterFromVar (processor->parameterState, "drift", 1.5, false, false);
    return processor;
}

// A valid current-layout document padded with spaces to exactly `bytes` bytes.
juce::String paddedDocument (size_t bytes)
{
    const juce::String core (R"({"korvanelStateVersion": 2, "parameters": {"drift": 0.3}})");
    // The padding goes in front of the closing brace and so stays inside the object: (core - 1) +
    // (bytes - core) + 1 gives bytes. The text is ASCII, which makes characters and bytes the same
    // count.
    return core.dropLastCharacters (1) + juce::String::repeatedString (" ", (int) bytes - core.length()) + "}";
}
} // namespace

TEST (PluginStateBlock, RefusedBlocksChangeNothing)
{
    const auto valid = juce::String (R"({"korvanelStateVersion": 2, "parameters": {"drift": 0.3}})");

    // The third argument of makeStateBlock overrides the length field, so header and content can
    // disagree. The nested case has one object and 256 arrays, depth 257, one more than is
    // accepted; the padded documents sit one byte over the binary limit and exactly on the bare
    // JSON one.
    std::vector<std::pair<std::string, juce::MemoryBlock>> cases = {
        { "length field 0", makeStateBlock (valid, {}, 0u) },
        { "length one past the end", makeStateBlock (valid, {}, (juce::uint32) valid.length() + 1) },
        { "length far past the end", makeStateBlock (valid, {}, 0xffffffffu) },
        { "length above 16 MiB", makeStateBlock (paddedDocument (jsonLimit + 1)) },
        { "exactly 8 bytes with the magic", makeStateBlock (juce::String(), {}, 4u) },
        { "bare JSON of 16 MiB", bytesOf (paddedDocument (jsonLimit)) },
        { "JSON array", bytesOf ("[1, 2, 3]") },
        { "number", bytesOf ("42") },
        { "string", bytesOf ("\"text\"") },
        { "truncated JSON", bytesOf (valid.dropLastCharacters (1)) },
        { "garbage", bytesOf ("not json") },
        { "binary block whose JSON is an array", makeStateBlock ("[]") },
        { "nested 257 deep", bytesOf ("{\"a\": " + juce::String::repeatedString ("[", 256) + juce::String::repeatedString ("]", 256) + "}") },
    };

    {
        auto withInvalidByte = bytesOf (valid);
        withInvalidByte[3] = (char) 0xff;
        cases.emplace_back ("stray 0xff byte", withInvalidByte);

        auto withNul = bytesOf (valid);
        withNul[valid.length() - 1] = 0;
        cases.emplace_back ("NUL byte", withNul);

        auto cutLead = bytesOf (valid);
        // These are the first two bytes of a three-byte sequence, placed after a complete
        // document, so the JSON before them is well formed.
        cutLead.append ("\xe2\x82", 2);
        cases.emplace_back ("UTF-8 sequence cut at the end", cutLead);
    }

    auto processor = busyProcessor();
    const Observed before (*processor);

    // The text behind the first two calls is valid, so it is the size, zero or negative, that
    // turns them away; the third has a size but no data.
    processor->setStateInformation (valid.toRawUTF8(), 0);
    processor->setStateInformation (valid.toRawUTF8(), -5);
    processor->setStateInformation (nullptr, 10);
    EXPECT_TRUE (Observed (*processor) == before);

    for (const auto& [name, block] : cases)
    {
        restore (*processor, block);
        EXPECT_TRUE (Observed (*processor) == before) << name;
    }
}

TEST (PluginStateBlock, BlocksAtTheLimitsAreRead)
{
    const auto valid = juce::String (R"({"korvanelStateVersion": 2, "parameters": {"drift": 0.3}})");

    // Counterparts of the refused blocks, one byte or one level lower: 1 object and 255 arrays
    // make depth 256. The last case puts characters of two, three and four bytes into ui, showing
    // that bytes above 0x7f are accepted when well formed.
    std::vector<std::pair<std::string, juce::MemoryBlock>> cases = {
        { "bare JSON one byte under 16 MiB", bytesOf (paddedDocument (jsonLimit - 1)) },
        { "binary JSON of exactly 16 MiB", makeStateBlock (paddedDocument (jsonLimit)) },
        { "length field reaching the last byte", makeStateBlock (valid) },
        { "nested 256 deep", bytesOf (R"({"korvanelStateVersion": 2, "parameters": {"drift": 0.3}, "a": )"
                                      + juce::String::repeatedString ("[", 255) + juce::String::repeatedString ("]", 255) + "}") },
        { "text with multi-byte characters",
          bytesOf (valid.replace ("}}", "}, \"ui\": {\"t\": \"" + juce::String (juce::CharPointer_UTF8 ("\xc3\xa4\xe2\x82\xac\xf0\x9f\x8e\xb5")) + "\"}}")) },
    };

    for (const auto& [name, block] : cases)
    {
        auto processor = makeProcessor();
        restore (*processor, block);
        EXPECT_EQ (processor->stateGeneration.load(), 1) << name;
        EXPECT_NEAR (plainValue (*processor, "drift"), 0.3f, 1e-6) << name;
    }
}

TEST (PluginStateBlock, SavesJsonWithoutMediaAndBinaryWithThem)
{
    auto processor = makeProcessor();
    auto empty = save (*processor);
    ASSERT_FALSE (isBinary (empty));

    const auto document = jsonOf (empty);
    EXPECT_EQ ((int) document["korvanelStateVersion"], 2);
    EXPECT_TRUE (document["ui"].isVoid());
    // A missing key also reads as void, so the check above needs this one to show that null was
    // written.
    EXPECT_TRUE (document.hasProperty ("ui"));
    EXPECT_EQ (document["parameters"].getDynamicObject()->getProperties().size(), 316);
    EXPECT_EQ (juce::JSON::toString (document["mediaPaths"], true), "{}");
    EXPECT_FALSE (document.hasProperty ("media"));

    // Compact one-line JSON, keys in their fixed order.
    EXPECT_EQ (empty.toString(), korvanel::toJsonText (document));

    putMedia (*processor, 0, pattern (10, 1), "a.png", "/x/a.png");
    putMedia (*processor, 2, pattern (20, 2), "m.glb");
    auto binary = save (*processor);
    ASSERT_TRUE (isBinary (binary));

    const auto withMedia = jsonOf (binary);
    const auto length = *stateBlockJsonLength (binary);
    EXPECT_EQ (korvanel::toJsonText (withMedia),
               juce::String::fromUTF8 (static_cast<const char*> (binary.getData()) + 8, (int) length));
    EXPECT_EQ (juce::JSON::toString (withMedia["media"], true),
               juce::JSON::toString (processor->getMediaInfo(), true));
    EXPECT_EQ (juce::JSON::toString (withMedia["mediaPaths"], true), R"({"bg": "/x/a.png"})");
    // 8 header bytes, the JSON, then 10 + 20 media bytes. Slot 1 is empty and takes no room, so
    // slot 2 starts right after slot 0, at 8 + length + 10.
    ASSERT_EQ (binary.getSize(), 8 + length + 30u);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (binary.getData()) + 8 + length, processor->mediaSlots[0].data.getData(), 10), 0);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (binary.getData()) + 18 + length, processor->mediaSlots[2].data.getData(), 20), 0);
}

TEST (PluginStateBlock, RoundTripRestoresEverythingAndRaisesRevisionsPerLoad)
{
    auto source = busyProcessor();
    korvanel::setParameterFromVar (source->parameterState, "strobe", true, false, false);
    const auto block = save (*source);

    auto target = makeProcessor();
    restore (*target, block);
    // The second load brings identical content and still counts: the generation and the revisions,
    // including that of empty slot 2, reach 2.
    restore (*target, block);

    EXPECT_EQ (target->stateGeneration.load(), 2);
    EXPECT_EQ (target->mediaSlots[0].data, source->mediaSlots[0].data);
    EXPECT_EQ (target->mediaSlots[1].data, source->mediaSlots[1].data);
    EXPECT_TRUE (target->mediaSlots[2].data.isEmpty());

    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (target->mediaSlots[i].rev, 2) << i;

    EXPECT_EQ (target->mediaSlots[0].path, "/media/bg.png");
    EXPECT_EQ (target->mediaSlots[1].name, "logo.png");
    EXPECT_EQ (juce::JSON::toString (target->getUiState(), true), juce::JSON::toString (source->getUiState(), true));
    EXPECT_NEAR (plainValue (*target, "drift"), 1.5f, 1e-6);
    // strobe was switched on before saving yet is off after the restore. The comparison of the two
    // blocks further down evens out this one entry for the same reason.
    EXPECT_EQ (plainValue (*target, "strobe"), 0.0f);

    // The slot with bytes in the block queued no disk load despite its path.
    EXPECT_EQ (target->mediaPool.getNumJobs(), 0);

    // Saving the restored instance gives the same block but for the revisions.
    const auto again = jsonOf (save (*target));
    const auto original = jsonOf (block);
    EXPECT_EQ (juce::JSON::toString (again["parameters"], true),
               juce::JSON::toString (original["parameters"], true).replace ("\"strobe\": true", "\"strobe\": false"));
    EXPECT_EQ (juce::JSON::toString (again["mediaPaths"], true), juce::JSON::toString (original["mediaPaths"], true));
}

TEST (PluginStateBlock, CurrentAndOlderLayoutsReadTheirOwnKeys)
{
    struct Case
    {
        const char* json;
        float drift;
        const char* ui;
    };

    const Case cases[] = {
        { R"({"korvanelStateVersion": 2, "ui": {"planSeed": 1}, "parameters": {"drift": 0.4, "strobe": true}})", 0.4f,
          R"({"planSeed": 1})" },
        // The version's value does not matter, only the key.
        { R"({"korvanelStateVersion": "x", "ui": {"planSeed": 2}, "parameters": {"drift": 0.5}})", 0.5f, R"({"planSeed": 2})" },
        // Without parameters every parameter is at its default.
        { R"({"korvanelStateVersion": 2, "ui": {"planSeed": 3}})", 0.8f, R"({"planSeed": 3})" },
        // Older layout: the whole document is the page settings.
        { R"({"settings": {"drift": 0.6, "strobe": true}, "planSeed": 4})", 0.6f,
          R"({"settings": {"drift": 0.6, "strobe": true}, "planSeed": 4})" },
    };

    for (const auto& c : cases)
    {
        auto processor = busyProcessor();
        // blur is named in none of the documents, so its return from 1.7 to 0.6 proves that a
        // restore resets parameters the document leaves out.
        korvanel::setParameterFromVar (processor->parameterState, "blur", 1.7, false, false);
        restore (*processor, bytesOf (c.json));

        EXPECT_NEAR (plainValue (*processor, "drift"), c.drift, 1e-6) << c.json;
        EXPECT_NEAR (plainValue (*processor, "blur"), 0.6f, 1e-6) << c.json;
        EXPECT_EQ (plainValue (*processor, "strobe"), 0.0f) << c.json;
        EXPECT_EQ (juce::JSON::toString (processor->getUiState(), true), c.ui) << c.json;

        // JSON layouts empty every slot, each raising its revision.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_TRUE (processor->mediaSlots[i].data.isEmpty());

        // busyProcessor() left slot 0 at revision 1 and slot 2 at 0; one restore adds 1 to both,
        // filled or not.
        EXPECT_EQ (processor->mediaSlots[0].rev, 2);
        EXPECT_EQ (processor->mediaSlots[2].rev, 1);
        EXPECT_TRUE (processor->mediaSlots[0].path.isEmpty());
    }
}

TEST (PluginStateBlock, RestoredPageSettingsReplaceTheStoredOnesExactly)
{
    auto processor = makeProcessor();
    processor->setUiState (juce::JSON::parse (R"({"imageData": "data:bg", "logoData": "data:logo"})"));

    // keepMedia is stored like the other settings and keeps nothing here: the old imageData is
    // gone and the empty logoData stays empty.
    restore (*processor, bytesOf (R"({"korvanelStateVersion": 2, "ui": {"keepMedia": true, "logoData": ""}})"));
    EXPECT_EQ (juce::JSON::toString (processor->getUiState(), true), R"({"keepMedia": true, "logoData": ""})");

    // A state without an object there leaves the stored one.
    restore (*processor, bytesOf (R"({"korvanelStateVersion": 2, "ui": null})"));
    EXPECT_EQ (juce::JSON::toString (processor->getUiState(), true), R"({"keepMedia": true, "logoData": ""})");
}

TEST (PluginStateBlock, MediaSizesThatLieNeverReachOutsideTheBlock)
{
    // The block carries 10 + 20 + 30 = 60 media bytes in each case; what changes is the sizes its
    // JSON claims.
    const auto bg = pattern (10, 1), logo = pattern (20, 2), model = pattern (30, 3);

    struct Case
    {
        const char* name;
        const char* media;
        std::array<size_t, 3> expected; // bytes each slot ends up with
    };

    // Sizes are taken in slot order from what is left. A size that is zero, negative, infinite or
    // missing skips its slot without moving on, so logo then reads from the first media byte. A
    // finite size larger than the rest ends the reading, and later slots stay empty too: 61 of 60
    // gives 0, 0, 0, while 31 after 10 + 20 leaves just the model empty. Both 10.9 and the text
    // "10" count as 10.
    const Case cases[] = {
        { "honest", R"({"bg": {"size": 10}, "logo": {"size": 20}, "model": {"size": 30}})", { 10, 20, 30 } },
        { "first claims too much", R"({"bg": {"size": 61}, "logo": {"size": 20}, "model": {"size": 30}})", { 0, 0, 0 } },
        { "last claims one byte too many", R"({"bg": {"size": 10}, "logo": {"size": 20}, "model": {"size": 31}})", { 10, 20, 0 } },
        { "int64 maximum", R"({"bg": {"size": 9223372036854775807}, "logo": {"size": 20}})", { 0, 0, 0 } },
        { "negative skips the slot", R"({"bg": {"size": -10}, "logo": {"size": 10}})", { 0, 10, 0 } },
        { "infinite skips the slot", R"({"bg": {"size": 1e999}, "logo": {"size": 10}})", { 0, 10, 0 } },
        { "huge double", R"({"bg": {"size": 1e300}, "logo": {"size": 10}})", { 0, 0, 0 } },
        { "fraction truncated", R"({"bg": {"size": 10.9}, "logo": {"size": 20}})", { 10, 20, 0 } },
        { "zero skips the slot", R"({"bg": {"size": 0}, "logo": {"size": 10}})", { 0, 10, 0 } },
        { "entry not an object", R"({"bg": 10, "logo": {"size": 10}})", { 0, 10, 0 } },
        { "media not an object", R"([{"size": 10}])", { 0, 0, 0 } },
        { "size missing", R"({"bg": {"mime": "image/png"}, "logo": {"size": 10}})", { 0, 10, 0 } },
        { "numeric text", R"({"bg": {"size": "10"}, "logo": {"size": 20}})", { 10, 20, 0 } },
    };

    for (const auto& c : cases)
    {
        const auto json = juce::String (R"({"korvanelStateVersion": 2, "media": )") + c.media + "}";
        auto processor = makeProcessor();
        restore (*processor, makeStateBlock (json, { bg, logo, model }));
        ASSERT_EQ (processor->stateGeneration.load(), 1) << c.name;

        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (processor->mediaSlots[i].data.getSize(), c.expected[i]) << c.name << " slot " << i;
            EXPECT_EQ (processor->mediaSlots[i].rev, 1) << c.name;
        }

        // Whatever a slot took is the block's bytes at the right place.
        if (c.expected[1] == 20)
        {
            EXPECT_EQ (processor->mediaSlots[1].data, logo) << c.name;
        }
    }
}

TEST (PluginStateBlock, TruncatedTailsLeaveTheCutSlotsEmptyAndReloadThemFromDisk)
{
    ScratchFolder scratch;
    const auto logoFile = scratch.makeFile ("logo.png", 77);
    // The lambda runs at once and its processor is gone before the cuts are restored, so the data
    // can come from nothing but the block and the file on disk.
    const auto source = [&]
    {
        auto processor = makeProcessor();
        putMedia (*processor, 0, pattern (1000, 1), "bg.png");
        putMedia (*processor, 1, pattern (2000, 2), "logo.png", logoFile.getFullPathName());
        putMedia (*processor, 2, pattern (3000, 3), "m.glb");
        return save (*processor);
    }();

    // The tail is 1000 + 2000 + 3000 bytes. Cutting at mediaStart + 3000 keeps bg and logo whole;
    // one byte less leaves 1999 for logo, which is then dropped as a whole instead of being filled
    // in part.
    const auto mediaStart = source.getSize() - 6000;
    const std::pair<size_t, std::array<size_t, 3>> cuts[] = {
        { source.getSize() - 1, { 1000, 2000, 0 } },
        { mediaStart + 3000, { 1000, 2000, 0 } },
        { mediaStart + 2999, { 1000, 0, 0 } },
        { mediaStart + 1, { 0, 0, 0 } },
        { mediaStart, { 0, 0, 0 } },
    };

    for (const auto& [size, expected] : cuts)
    {
        auto processor = makeProcessor();
        juce::MemoryBlock cut (source.getData(), size);
        restore (*processor, cut);
        ASSERT_EQ (processor->stateGeneration.load(), 1) << size;

        for (size_t i = 0; i < 3; ++i)
        {
            // The load from disk may or may not have finished at this point, so the size of this
            // slot is checked after the wait.
            if (i == 1 && expected[1] == 0)
                continue; // reloaded from its file below

            EXPECT_EQ (processor->mediaSlots[i].data.getSize(), expected[i]) << size << " slot " << i;
        }

        ASSERT_TRUE (waitForMediaPool (*processor));
        // The file has 77 bytes and the embedded logo 2000, so the size tells where the content
        // came from.
        EXPECT_EQ (processor->mediaSlots[1].data.getSize(), expected[1] == 0 ? 77u : 2000u) << size;
    }
}

TEST (PluginStateBlock, PathsFromABlockLoadOnlyFilesOfTheSlotsTypes)
{
    ScratchFolder scratch;
    const auto picture = scratch.makeFile ("bg.png", 40);
    const auto secret = scratch.makeFile ("secret.txt", 40);
    const auto model = scratch.makeFile ("model.glb", 50);

    auto* paths = new juce::DynamicObject();
    paths->setProperty ("bg", picture.getFullPathName());
    paths->setProperty ("logo", secret.getFullPathName());
    paths->setProperty ("model", model.getFullPathName());

    auto* root = new juce::DynamicObject();
    root->setProperty ("korvanelStateVersion", 2);
    root->setProperty ("mediaPaths", juce::var (paths));

    auto processor = makeProcessor();
    restore (*processor, bytesOf (juce::JSON::toString (juce::var (root), true)));

    // Without this wait an empty slot could mean no more than a load still under way.
    ASSERT_TRUE (waitForMediaPool (*processor));

    EXPECT_EQ (processor->mediaSlots[0].data.getSize(), 40u);
    EXPECT_TRUE (processor->mediaSlots[1].data.isEmpty());
    EXPECT_EQ (processor->mediaSlots[1].path, secret.getFullPathName()); // kept, never read
    EXPECT_EQ (processor->mediaSlots[2].data.getSize(), 50u);

    // Nor does the page's start read it later.
    processor->reloadMissingMedia();
    ASSERT_TRUE (waitForMediaPool (*processor));
    EXPECT_TRUE (processor->mediaSlots[1].data.isEmpty());
}

TEST (PluginStateBlock, TextsFromABlockAreCutAndOddPathsIgnored)
{
    // 2049 times "/a" makes 4098 characters, over the length accepted for a path, and the path is
    // dropped. The mime and name texts exceed their limits of 80 and 200 and are cut instead.
    const auto json = R"({"korvanelStateVersion": 2, "mediaPaths": {"bg": 5, "logo": ")"
                      + juce::String::repeatedString ("/a", 2049) + R"(", "model": "/m/model.glb"}, "media": {"bg": {"size": 1, "mime": ")"
                      + juce::String::repeatedString ("m", 90) + R"(", "name": ")" + juce::String::repeatedString ("n", 300) + R"("}}})";

    auto processor = makeProcessor();
    restore (*processor, makeStateBlock (json, { pattern (1, 1) }));
    ASSERT_EQ (processor->stateGeneration.load(), 1);

    EXPECT_EQ (processor->mediaSlots[0].mime.length(), 80);
    EXPECT_EQ (processor->mediaSlots[0].name.length(), 200);
    EXPECT_TRUE (processor->mediaSlots[0].path.isEmpty());  // not a string
    EXPECT_TRUE (processor->mediaSlots[1].path.isEmpty());  // longer than any path
    EXPECT_EQ (processor->mediaSlots[2].path, "/m/model.glb");

    // Without "mediaPaths" every path is emptied and nothing is queued.
    ASSERT_TRUE (waitForMediaPool (*processor));
    restore (*processor, bytesOf (R"({"korvanelStateVersion": 2})"));
    EXPECT_TRUE (processor->mediaSlots[2].path.isEmpty());
    EXPECT_EQ (processor->mediaPool.getNumJobs(), 0);
}

TEST (PluginStateBlock, MediaUpTo40MiBTravelInTheBlockAndMoreOnlyByPath)
{
    ScratchFolder scratch;
    const auto bgFile = scratch.makeFile ("bg.mp4", 10);
    const auto logoFile = scratch.makeFile ("logo.png", 10);

    struct Case
    {
        const char* name;
        std::array<size_t, 3> sizes;
        // Whether the slot gets the path of an existing file; a filled slot without one stands for
        // an upload.
        std::array<bool, 3> onDisk;
        std::array<bool, 3> embedded;
        bool notice;
    };

    // Up to 40 MiB in total everything is embedded. One byte over, slots with a file go by path
    // and the others take the room in slot order. In the last case bg takes 40 MiB - 100, logo's
    // 101 bytes do not fit in the remaining 100 and are lost, and the model's 50 still do.
    const Case cases[] = {
        { "exactly 40 MiB", { mib40 - 100, 100, 0 }, { false, false, false }, { true, true, false }, false },
        { "one byte more, all on disk", { mib40 - 100, 101, 0 }, { true, true, false }, { false, false, false }, false },
        { "one byte more, the upload without a file rides along", { mib40 - 100, 101, 0 }, { false, true, false },
          { true, false, false }, false },
        { "uploads without files fill the room in slot order", { mib40 - 100, 101, 50 }, { false, false, false },
          { true, false, true }, true },
    };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor();

        for (int i = 0; i < 3; ++i)
            if (c.sizes[(size_t) i] > 0)
                putMedia (*processor, i, pattern (c.sizes[(size_t) i], i + 1), "f",
                          c.onDisk[(size_t) i] ? (i == 0 ? bgFile : logoFile).getFullPathName() : juce::String());

        const auto block = save (*processor);
        const auto document = jsonOf (block);
        const bool anyEmbedded = c.embedded[0] || c.embedded[1] || c.embedded[2];
        EXPECT_EQ (isBinary (block), anyEmbedded) << c.name;
        EXPECT_EQ (document.hasProperty ("media"), anyEmbedded) << c.name;

        size_t expectedBytes = 0;

        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (document["media"].hasProperty (korvanel::mediaSlotName (i)), c.embedded[(size_t) i]) << c.name << i;
            EXPECT_EQ (document["mediaPaths"].hasProperty (korvanel::mediaSlotName (i)), c.onDisk[(size_t) i]) << c.name << i;
            expectedBytes += c.embedded[(size_t) i] ? c.sizes[(size_t) i] : 0;
        }

        // The first comparison keeps the unsigned subtraction from wrapping. What remains above
        // the media bytes is JSON and, in a binary block, the header.
        EXPECT_EQ (block.getSize() > expectedBytes && block.getSize() - expectedBytes < 100000, true) << c.name;

        const auto notices = processor->takeMediaNotices();
        EXPECT_EQ (notices.size(), c.notice ? 1 : 0) << c.name;

        if (c.notice)
        {
            EXPECT_EQ (notices[0], "The logo is too large to be saved with the project and its file was not found on disk, "
                                   "so it will not come back.");

            // Told once per content of the slot, not on every save.
            save (*processor);
            EXPECT_TRUE (processor->takeMediaNotices().isEmpty());
            // New content of the same size raises the slot's revision, so the message is due
            // again.
            putMedia (*processor, 1, pattern (101, 9), "again");
            save (*processor);
            EXPECT_EQ (processor->takeMediaNotices().size(), 1);
        }

        auto restored = makeProcessor();
        restore (*restored, block);
        EXPECT_EQ (restored->stateGeneration.load(), 1) << c.name;

        for (int i = 0; i < 3; ++i)
        {
            if (c.embedded[(size_t) i])
            {
                EXPECT_EQ (restored->mediaSlots[(size_t) i].data, processor->mediaSlots[(size_t) i].data) << c.name << i;
            }
        }
    }
}

TEST (PluginStateBlock, WrittenBlocksStayWithinWhatTheReaderAccepts)
{
    // The prefix has 22 characters, so the whole text is exactly 10 MiB; two of them pass the 16
    // MiB limit for the JSON.
    const auto picture = "data:image/png;base64," + juce::String::repeatedString ("A", 10485760 - 22);

    struct Case
    {
        const char* name;
        juce::String ui;
        juce::String expectedUi;
    };

    // What the reader would refuse is left out in stages. Two pictures make 20 MiB, so both go and
    // the settings stay; settings of 17 MiB, or nested deeper than 256, take the whole ui with
    // them and it comes back as null.
    const Case cases[] = {
        { "two embedded pictures of 10 MiB", R"({"settings": {"a": 1}, "imageData": ")" + picture + R"(", "logoData": ")" + picture + "\"}",
          R"({"settings": {"a": 1}})" },
        { "one picture fits", R"({"settings": {"a": 1}, "logoData": "data:x"})", R"({"settings": {"a": 1}, "logoData": "data:x"})" },
        { "settings of 17 MiB", R"({"settings": {"t": ")" + juce::String::repeatedString ("x", 17 << 20) + "\"}}", "null" },
        { "settings nested 300 deep", "{\"settings\": " + juce::String::repeatedString ("[", 300) + juce::String::repeatedString ("]", 300) + "}",
          "null" },
    };

    for (const auto& c : cases)
    {
        for (const bool withMedia : { false, true })
        {
            auto processor = makeProcessor();
            processor->replaceUiState (juce::JSON::parse (c.ui));
            // Shows that the processor really held these settings, so their absence later comes
            // from saving and not from replaceUiState() turning them down.
            ASSERT_TRUE (processor->getUiState().isObject()) << c.name;

            if (withMedia)
                putMedia (*processor, 1, pattern (64, 1), "logo.png");

            const auto block = save (*processor);
            EXPECT_EQ (isBinary (block), withMedia);

            auto restored = makeProcessor();
            restore (*restored, block);
            // Leaving ui out is what keeps the rest readable: an oversized block would be refused
            // whole, and the media with it.
            EXPECT_EQ (restored->stateGeneration.load(), 1) << c.name;
            EXPECT_EQ (juce::JSON::toString (restored->getUiState(), true), c.expectedUi) << c.name;
            EXPECT_EQ (restored->mediaSlots[1].data.getSize(), withMedia ? 64u : 0u) << c.name;
        }
    }
}
