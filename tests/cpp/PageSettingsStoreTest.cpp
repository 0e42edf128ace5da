/*
 * Checks the store for the page's settings, a JSON object kept by the processor next to the media
 * slots. setUiState replaces the snapshot, carrying stored pictures forward when keepMedia is
 * true; changes to the native slots remove the matching embedded picture, and getUiState hands out
 * a copy. The restore payloads split the stored members between settings and pictures. Results are
 * compared as single-line JSON, so the order of members counts too.
 */
#include "MediaSlotFixture.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

using korvanel::testing::makeProcessor;
using korvanel::testing::uploadMedia;

namespace
{
// Text that does not parse yields a void value, which setUiState ignores. A typing error in a
// test's JSON therefore shows up as a store that did not change.
juce::var json (const char* text)
{
    return juce::JSON::parse (juce::String (text));
}

juce::String text (const juce::var& value)
{
    return juce::JSON::toString (value, true);
}

juce::String storedText (korvanel::KorvanelProcessor& processor)
{
    return text (processor.getUiState());
}
} // namespace

TEST (PageSettingsStore, FirstSnapshotIsStoredExactlyAsSent)
{
    auto processor = makeProcessor();
    EXPECT_TRUE (processor->getUiState().isVoid());

    processor->setUiState (json (R"({"settings": {"a": "1"}, "planSeed": 7, "keepMedia": true, "logoData": ""})"));
    // With no earlier snapshot there is nothing to merge, so keepMedia and the empty logo stay in
    // the store as ordinary members.
    EXPECT_EQ (storedText (*processor), R"({"settings": {"a": "1"}, "planSeed": 7, "keepMedia": true, "logoData": ""})");
}

TEST (PageSettingsStore, KeepMediaMergesStoredPicturesForward)
{
    struct Case
    {
        const char* stored;
        const char* incoming;
        const char* expected;
    };

    // In a merge keepMedia itself is removed. Members already sent keep their place and missing
    // ones are added at the end, which is why imageData follows logoData in the first two results
    // but comes first in the third.
    const Case cases[] = {
        // An empty logo keeps the stored one; imageData is carried as null when none was stored.
        { R"({"planSeed": 1, "logoData": "data:old"})",
          R"({"planSeed": 2, "keepMedia": true, "logoData": ""})",
          R"({"planSeed": 2, "logoData": "data:old", "imageData": null})" },
        // A non-empty logo wins; a stored background picture survives.
        { R"({"imageData": "data:bg", "logoData": "data:old"})",
          R"({"keepMedia": true, "logoData": "data:new"})",
          R"({"logoData": "data:new", "imageData": "data:bg"})" },
        // Missing and null members are filled as empty ones are.
        { R"({"imageData": "data:bg", "logoData": "data:old"})",
          R"({"keepMedia": true, "imageData": null})",
          R"({"imageData": "data:bg", "logoData": "data:old"})" },
        // Without keepMedia nothing is carried over.
        { R"({"imageData": "data:bg", "logoData": "data:old"})",
          R"({"keepMedia": false, "logoData": ""})",
          R"({"keepMedia": false, "logoData": ""})" },
        { R"({"imageData": "data:bg", "logoData": "data:old"})",
          R"({"logoData": ""})",
          R"({"logoData": ""})" },
    };

    for (const auto& c : cases)
    {
        // A new processor per case, so that the stored text is a first snapshot and no pictures
        // from the previous case are merged into it.
        auto processor = makeProcessor();
        processor->setUiState (json (c.stored));
        processor->setUiState (json (c.incoming));
        EXPECT_EQ (storedText (*processor), c.expected) << c.incoming;
    }
}

TEST (PageSettingsStore, ValuesThatAreNotObjectsChangeNothing)
{
    auto processor = makeProcessor();
    processor->setUiState (json (R"({"planSeed": 3})"));

    for (const auto& value : { juce::var (5), juce::var ("text"), juce::var(), json ("[1, 2]") })
    {
        processor->setUiState (value);
        processor->replaceUiState (value);
    }

    EXPECT_EQ (storedText (*processor), R"({"planSeed": 3})");
}

TEST (PageSettingsStore, NativeMediaChangesDropTheMatchingEmbeddedPicture)
{
    auto processor = makeProcessor();
    // The argument is a slot index: 0 drops imageData and 1 drops logoData.
    processor->dropEmbeddedMedia (0); // nothing stored yet: nothing happens
    EXPECT_TRUE (processor->getUiState().isVoid());

    const auto both = json (R"({"imageData": "data:bg", "logoData": "data:logo", "planSeed": 1})");

    processor->setUiState (both);
    // The model has no embedded counterpart, so an upload into it leaves the snapshot as it was.
    uploadMedia (*processor, "model", juce::MemoryBlock ("A", 1), "image/png", "a.png");
    EXPECT_EQ (storedText (*processor), text (both));

    uploadMedia (*processor, "logo", juce::MemoryBlock ("A", 1), "image/png", "a.png");
    EXPECT_EQ (storedText (*processor), R"({"imageData": "data:bg", "planSeed": 1})");

    // The background slot held no bytes here; clearing it still removes the embedded picture, so
    // the page cannot bring it back from the settings.
    processor->clearMediaSlot ("bg");
    EXPECT_EQ (storedText (*processor), R"({"planSeed": 1})");
}

TEST (PageSettingsStore, CopiesAreIndependentOfTheStoreAndOfTheCaller)
{
    auto processor = makeProcessor();
    // A var shares the object it refers to when copied, so independence needs a deep copy. The
    // nested settings object is there to catch a copy of the top level alone.
    auto sent = json (R"({"settings": {"txtText": "A"}, "logoData": "data:logo"})");
    processor->setUiState (sent);

    // The caller changing what it sent does not reach the store.
    sent["settings"].getDynamicObject()->setProperty ("txtText", "changed");
    sent.getDynamicObject()->setProperty ("planSeed", 9);

    // Taken before the drop: the copy must keep logoData while the store loses it.
    const auto held = processor->getUiState();
    processor->dropEmbeddedMedia (1);
    EXPECT_EQ (held["logoData"].toString(), "data:logo");
    EXPECT_FALSE (processor->getUiState().hasProperty ("logoData"));

    // Nor does a holder changing its copy.
    held["settings"].getDynamicObject()->setProperty ("txtText", "B");
    EXPECT_EQ (storedText (*processor), R"({"settings": {"txtText": "A"}})");
}

TEST (PageSettingsStore, RestorePayloadsCarryTheStoredMembers)
{
    auto processor = makeProcessor();
    // With nothing stored the settings members are left out altogether. Once a snapshot exists,
    // members it lacks are sent as null, as settings is below.
    EXPECT_EQ (text (processor->getRestorePayload()), R"({"media": {}})");
    EXPECT_EQ (text (processor->getRestoreMediaPayload()), "{}");

    // logoData travels only in the media payload, and extra, which neither payload knows, is
    // passed on by neither.
    processor->setUiState (json (R"({"planSeed": 4, "logoData": "data:logo", "extra": 1})"));
    uploadMedia (*processor, "bg", juce::MemoryBlock ("A", 1), "image/png", "a.png");

    // The revision is read from the slot and spliced into the expected text, so the test does not
    // depend on how many steps an upload takes.
    const auto rev = processor->mediaSlots[0].rev;
    EXPECT_EQ (text (processor->getRestorePayload()),
               R"({"settings": null, "planSeed": 4, "media": {"bg": {"rev": )" + juce::String (rev)
                   + R"(, "mime": "image/png", "name": "a.png", "path": "", "size": 1}}})");
    EXPECT_EQ (text (processor->getRestoreMediaPayload()), R"({"imageData": null, "logoData": "data:logo"})");
}
