/*
 * Runs the editor's savePreset and loadPreset commands from the dialog to the result, then checks
 * the bytes written, the notices sent, and the parameters and media slots left behind. PresetBench
 * holds the editor in a scratch home folder, and its choose() sends a command and then answers the
 * newest dialog callback with a file picked by the test. Results are read from the harness's
 * recorded events and dialog requests, from the parameter state and from the media slots. Recorded
 * events pile up, so a test that compares the whole list first clears it or starts from a fresh
 * bench.
 */
#include "EditorTestHarness.h"
#include "MediaSlotFixture.h"
#include "ScratchFolder.h"
#include "parameters/ParameterCatalogue.h"
#include "parameters/ParameterConversions.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace korvanel;
using namespace korvanel::testing;

// Preset files through the real command handler: the save and load dialogs
// (stood in for by the harness), the file's exact bytes, and what a load
// accepts, refuses and changes.
namespace
{
// The base document for the size and byte-order-mark cases of the refusal test, which recognises a
// successful load by drift becoming 0.5.
const char* const validDocument = R"({"product":"korvanel-preset","version":1,"parameters":{"drift":0.5}})";

// An editor whose data folder lies in a scratch folder of its own.
struct PresetBench
{
    // Member order matters: the folder must exist before the home is pointed at it, and both must
    // be in place before the harness builds its processor. Destruction runs the other way, so the
    // editor and processor go first.
    ScratchFolder scratch;
    ScopedHome home { scratch.get() };
    EditorHarness harness;

    // Builds a path and creates nothing on disk, which lets tests name files, and even folders,
    // that do not exist.
    juce::File file (const juce::String& name) const { return scratch.get().getChildFile (name); }

    void set (const char* id, const juce::var& value)
    {
        setParameterFromVar (harness.processor->parameterState, id, value, false, false);
    }

    juce::var values() const { return parametersToVar (harness.processor->parameterState); }

    // Sends the command and answers its dialog with `chosen`.
    void choose (const char* command, const juce::File& chosen)
    {
        harness.editor->handleCommand (EditorHarness::command (command));
        // A failed ASSERT returns from choose() alone, so the calling test carries on after it. It
        // also keeps back() from being called on an empty list.
        ASSERT_FALSE (harness.deliveries.empty());
        harness.deliveries.back() (chosen);
    }

    // Gives the latest notice, which may stem from an earlier step. Tests that expect silence
    // therefore check namesBesidesHost() instead.
    juce::String notice() const { return harness.lastEvent ("notice").toString(); }

    void setSlotPath (int slot, const juce::String& path)
    {
        // The media pool's jobs share the slots, so the path is written under mediaLock. Only the
        // path changes, and the file it names need not exist for a save to list it.
        const juce::ScopedLock lock (harness.processor->mediaLock);
        harness.processor->mediaSlots[(size_t) slot].path = path;
    }
};

juce::String fileText (const juce::File& file)
{
    // Reads the raw bytes because loadFileAsString() would swallow a byte-order mark, and the test
    // that forbids one could then not fail.
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    // FileOutputStream opens an existing file at its end, so without the seek and truncate the new
    // bytes would follow the old ones. The stream closes on return, which leaves the file complete
    // for the load that comes next.
    out.setPosition (0);
    out.truncate();
    out.write (bytes.data(), bytes.size());
}
} // namespace

TEST (PresetFiles, SaveWritesTheExactFileFormAndLoadBringsEveryValueBack)
{
    PresetBench bench;
    // The values cover the forms a parameter takes in the file: fractions, a negative whole
    // number, booleans and choice keys, which are strings even when they look like numbers ("3").
    bench.set ("drift", 1.25);
    bench.set ("kickZoom", 0.035);
    bench.set ("subGate", -43);
    bench.set ("slicesOn", false);
    bench.set ("mirrorMode", "3");
    bench.set ("laserPalette", "cyan");
    bench.set ("strobe", true);
    // Slot order decides the order of the paths, not the order they were set in.
    bench.setSlotPath (1, "/media/show/logo.png");
    bench.setSlotPath (0, "/media/show/back ground.jpg");
    // Taken before the save and while the strobe is on, so it serves as the reference for both the
    // file's numbers and the later load.
    const auto saved = bench.values();

    bench.choose ("savePreset", bench.file ("Club night"));
    EXPECT_EQ (bench.notice(), "Preset saved");

    const auto file = bench.file ("Club night.korvanelpreset");
    ASSERT_TRUE (file.existsAsFile());
    const auto text = fileText (file);

    EXPECT_FALSE (text.startsWith (juce::String (juce::CharPointer_UTF8 ("\xef\xbb\xbf")))) << "no byte-order mark";
    // Once each CR LF pair is removed, a lone CR or LF would still be found; -1 means there is
    // none.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "every line ends in CR LF";
    EXPECT_TRUE (text.startsWith ("{\r\n  \"product\": \"korvanel-preset\",\r\n  \"version\": 1,\r\n"
                                  "  \"name\": \"Club night\",\r\n  \"parameters\": {\r\n"
                                  "    \"logoVertical\": \"top\",\r\n    \"logoHorizontal\": \"right\",\r\n"
                                  "    \"drift\": 1.25,\r\n"));
    // The text stops at the closing brace, with no final line break. The model slot has no path
    // here and so gets no entry, not even an empty one.
    EXPECT_TRUE (text.endsWith ("\r\n  },\r\n  \"mediaPaths\": {\r\n"
                                "    \"bg\": \"/media/show/back ground.jpg\",\r\n"
                                "    \"logo\": \"/media/show/logo.png\"\r\n  }\r\n}"));

    // The strobe was switched on above, yet the file must say false: a save does not carry it
    // over. A whole number keeps a decimal, so -43 is written as -43.0.
    for (const auto* line : { "    \"subGate\": -43.0,\r\n", "    \"slicesOn\": false,\r\n", "    \"strobe\": false,\r\n",
                              "    \"mirrorMode\": \"3\",\r\n", "    \"laserPalette\": \"cyan\",\r\n" })
        EXPECT_TRUE (text.contains (line)) << line;

    // One member per line, in catalogue order, each number with at most 15
    // decimals and reading back to the stored value.
    const auto& specs = getParameterSpecs();
    // Cuts out the lines between the opening of "parameters" and its closing brace. Members are
    // indented by four spaces and the brace by two, so the first match of the two-space form is
    // the end of the block.
    auto lines = juce::StringArray::fromLines (text.fromFirstOccurrenceOf ("\"parameters\": {\r\n", false, false)
                                                   .upToFirstOccurrenceOf ("\r\n  },", false, false));
    // Has to hold before the loop, which pairs line i with spec i purely by position.
    ASSERT_EQ (lines.size(), (int) specs.size());

    for (size_t i = 0; i < specs.size(); ++i)
    {
        const auto& line = lines[(int) i];
        ASSERT_TRUE (line.startsWith ("    \"" + specs[i].id + "\": ")) << line;

        if (specs[i].kind == ParameterKind::Float)
        {
            // The last member has no trailing comma; trimming copes with both forms.
            const auto number = line.fromFirstOccurrenceOf (": ", false, false).trimCharactersAtEnd (",");
            // Counts the digits between the point and an exponent, if there is one: 1.25 gives 2
            // and -43.0 gives 1.
            EXPECT_LE (number.fromFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("e", false, false).length(), 15) << line;
            // Both sides are narrowed to float before the exact comparison, because a decimal such
            // as 0.035 read as a double differs from the nearest float.
            const auto expected = (float) (double) saved[specs[i].id.toRawUTF8()];
            EXPECT_EQ ((float) std::strtod (number.toRawUTF8(), nullptr), expected) << line;
        }
    }

    // Everything else changes; loading brings back every value, the strobe off.
    applyParametersFromVar (bench.harness.processor->parameterState, juce::var(), false, true);
    // Switched on again so that the load has something to turn off; otherwise the strobe check at
    // the end would prove nothing.
    bench.set ("strobe", true);
    bench.harness.events.clear();

    bench.choose ("loadPreset", file);
    // The list is compared whole and in order: the page gets the new values before the notice, and
    // no further event is sent.
    EXPECT_EQ (bench.harness.namesBesidesHost(), (std::vector<juce::String> { "parameterSnapshot", "notice" }));
    EXPECT_EQ (bench.notice(), "Preset loaded");

    const auto loaded = bench.values();
    // Compared as JSON text, since two vars that hold objects are equal only if they hold the same
    // object.
    EXPECT_EQ (juce::JSON::toString (bench.harness.lastEvent ("parameterSnapshot"), true), juce::JSON::toString (loaded, true));

    for (const auto& spec : specs)
    {
        const auto id = spec.id.toRawUTF8();
        const auto want = spec.id == "strobe" ? juce::var (false) : saved[id];
        EXPECT_EQ (juce::JSON::toString (loaded[id], true), juce::JSON::toString (want, true)) << id;
    }
}

TEST (PresetFiles, TheSaveDialogForcesTheExtensionBeforeAnythingIsReplaced)
{
    PresetBench bench;
    bench.harness.editor->handleCommand (EditorHarness::command ("savePreset"));

    ASSERT_EQ (bench.harness.dialogs.size(), 1u);
    // This reference into the harness's list is used up before the loop below sends more commands
    // and makes the list grow.
    const auto& request = bench.harness.dialogs[0];
    const auto folder = bench.harness.processor->dataFolder.getChildFile ("Presets");
    EXPECT_EQ (request.title, "Save Korvanel preset");
    EXPECT_EQ (request.start, folder.getChildFile ("My preset.korvanelpreset"));
    EXPECT_EQ (request.patterns, "*.korvanelpreset");
    EXPECT_TRUE (request.save);
    EXPECT_TRUE (folder.isDirectory()) << "created before the dialog opens";

    struct Case
    {
        const char* chosen;
        const char* written;
        const char* name;
    };

    // Only the last extension is replaced: "club.json" loses .json, while
    // "live.set.korvanelpreset" stays as it is and yields the name "live.set". Each target is new
    // in the folder, so one answer completes each save.
    const Case cases[] = {
        { "Club night", "Club night.korvanelpreset", "Club night" },
        { "club.json", "club.korvanelpreset", "club" },
        { "live.set.korvanelpreset", "live.set.korvanelpreset", "live.set" },
    };

    for (const auto& c : cases)
    {
        bench.choose ("savePreset", bench.file (c.chosen));
        EXPECT_EQ (bench.notice(), "Preset saved") << c.chosen;
        // Where the extension was changed, nothing may be left under the name as chosen. The third
        // case writes to the chosen name itself and is exempt.
        EXPECT_FALSE (juce::String (c.chosen) != c.written && bench.file (c.chosen).exists()) << c.chosen;
        EXPECT_EQ (juce::JSON::parse (bench.file (c.written))["name"].toString(), c.name) << c.chosen;
    }

    // "club.json" becomes "club.korvanelpreset", which exists now: the dialog
    // asks again, on that file, before it is replaced.
    const auto existing = bench.file ("club.korvanelpreset");
    // Plain text instead of a preset, so an early overwrite shows at once.
    existing.replaceWithText ("keep me");
    bench.harness.events.clear();
    const auto dialogsBefore = bench.harness.dialogs.size();

    bench.choose ("savePreset", bench.file ("club.json"));
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
    EXPECT_TRUE (bench.harness.namesBesidesHost().empty());
    // Two more dialogs: the one opened by the command and the one that asks again about the
    // existing file.
    ASSERT_EQ (bench.harness.dialogs.size(), dialogsBefore + 2);
    EXPECT_EQ (bench.harness.dialogs.back().start, existing);
    EXPECT_EQ (bench.harness.dialogs.back().title, "Save Korvanel preset");
    EXPECT_TRUE (bench.harness.dialogs.back().save);

    // Answers the second dialog directly, without a new command. The name already has the right
    // extension, so this time the file is replaced.
    bench.harness.deliveries.back() (existing);
    EXPECT_EQ (bench.notice(), "Preset saved");
    EXPECT_EQ (juce::JSON::parse (existing)["product"].toString(), "korvanel-preset");
}

TEST (PresetFiles, CancelledSaveSendsNothingAndAFailedWriteSaysSo)
{
    PresetBench bench;
    // An empty juce::File stands for a cancelled dialog.
    bench.choose ("savePreset", juce::File());
    EXPECT_TRUE (bench.harness.namesBesidesHost().empty());

    // The parent folder is missing and a save does not create it, so the write fails and the user
    // is told.
    bench.choose ("savePreset", bench.file ("no such folder/set"));
    EXPECT_EQ (bench.notice(), "Could not save preset");

    // The editor closed while the dialog was open: its answer is dropped.
    bench.harness.editor->handleCommand (EditorHarness::command ("savePreset"));
    // The callback is copied out so that it can still be called once the editor is gone. It must
    // notice that by itself, without touching the destroyed editor.
    auto late = bench.harness.deliveries.back();
    bench.harness.editor.reset();
    late (bench.file ("after close"));
    // Looks for the name with the forced extension, as that is where a save would have written.
    EXPECT_FALSE (bench.file ("after close.korvanelpreset").exists());
}

TEST (PresetFiles, LoadRefusesWhatIsNotAPresetAndChangesNothing)
{
    const std::string valid = validDocument;

    struct Case
    {
        const char* what;
        std::string bytes;
        const char* notice;
    };

    // Trailing spaces leave the JSON valid, so size alone decides the outcome. The total must not
    // be smaller than the document, or the unsigned subtraction would wrap.
    const auto padded = [&valid] (size_t total) { return valid + std::string (total - valid.size(), ' '); };

    // The version is cut to a whole number, so 1.5 passes as 1 and 0.9 fails as 0. In the broken
    // UTF-8 case, 0xC3 announces a second byte that 0x28 cannot be. The 300 brackets are balanced,
    // so that document is refused for its depth and not for its syntax.
    const Case cases[] = {
        { "exactly 1 MiB", padded (1048576), "Preset loaded" },
        { "one byte more", padded (1048577), "Preset file is too large" },
        { "version 1.5 reads as 1", R"({"product":"korvanel-preset","version":1.5,"parameters":{"drift":0.5}})", "Preset loaded" },
        { "byte-order mark", "\xef\xbb\xbf" + valid, "Preset loaded" },
        { "product in other letter case", R"({"product":"Korvanel-Preset","version":1,"parameters":{"drift":0.5}})", "Invalid Korvanel preset" },
        { "no product", R"({"version":1,"parameters":{"drift":0.5}})", "Invalid Korvanel preset" },
        { "version 2", R"({"product":"korvanel-preset","version":2,"parameters":{"drift":0.5}})", "Invalid Korvanel preset" },
        { "version 0.9", R"({"product":"korvanel-preset","version":0.9,"parameters":{"drift":0.5}})", "Invalid Korvanel preset" },
        { "parameters an array", R"({"product":"korvanel-preset","version":1,"parameters":[0.5]})", "Invalid Korvanel preset" },
        { "no parameters", R"({"product":"korvanel-preset","version":1})", "Invalid Korvanel preset" },
        { "broken JSON", R"({"product":"korvanel-preset","version":1,"parameters":{"drift":0.5})", "Invalid Korvanel preset" },
        { "not an object", R"(["korvanel-preset",1])", "Invalid Korvanel preset" },
        { "empty file", "", "Invalid Korvanel preset" },
        { "broken UTF-8", R"({"product":"korvanel-preset","version":1,"name":")" + std::string ("\xc3\x28") + R"(","parameters":{"drift":0.5}})", "Invalid Korvanel preset" },
        { "nested 300 deep", R"({"product":"korvanel-preset","version":1,"parameters":{"drift":0.5},"x":)" + std::string (300, '[') + std::string (300, ']') + "}", "Invalid Korvanel preset" },
    };

    for (const auto& c : cases)
    {
        PresetBench bench;
        const auto file = bench.file ("case.json");
        writeBytes (file, c.bytes);
        // Differs from the 0.5 in the documents, so both a load and an unchanged state can be told
        // apart afterwards.
        bench.set ("drift", 1.9);

        bench.choose ("loadPreset", file);

        const bool loaded = juce::String (c.notice) == "Preset loaded";
        // A refused file sends its notice but no snapshot, since no value has changed.
        EXPECT_EQ (bench.harness.namesBesidesHost(), loaded ? (std::vector<juce::String> { "parameterSnapshot", "notice" })
                                                            : (std::vector<juce::String> { "notice" })) << c.what;
        EXPECT_EQ (bench.notice(), c.notice) << c.what;
        EXPECT_FLOAT_EQ (plainValue (*bench.harness.processor, "drift"), loaded ? 0.5f : 1.9f) << c.what;
    }
}

TEST (PresetFiles, LoadDialogAndWhatALoadResets)
{
    PresetBench bench;
    bench.harness.editor->handleCommand (EditorHarness::command ("loadPreset"));
    ASSERT_EQ (bench.harness.dialogs.size(), 1u);
    EXPECT_EQ (bench.harness.dialogs[0].title, "Load Korvanel preset");
    EXPECT_EQ (bench.harness.dialogs[0].start, bench.harness.processor->dataFolder.getChildFile ("Presets"));
    EXPECT_EQ (bench.harness.dialogs[0].patterns, "*.korvanelpreset;*.json");
    EXPECT_FALSE (bench.harness.dialogs[0].save);

    // Cancelled, or a file that is gone: nothing at all.
    bench.harness.deliveries.back() (juce::File());
    // A missing file is treated like a cancelled dialog, whereas a file that exists but is no
    // preset gets a notice.
    bench.choose ("loadPreset", bench.file ("gone.korvanelpreset"));
    EXPECT_TRUE (bench.harness.namesBesidesHost().empty());

    // Two listed values are set, every other one returns to its default, an
    // unknown identifier and an unknown choice key are skipped, and the strobe is
    // off although the file does not name it.
    bench.set ("laserCount", 30);
    bench.set ("bpm", 90);
    bench.set ("strobe", true);
    const auto file = bench.file ("two.korvanelpreset");
    file.replaceWithText (R"({"product":"korvanel-preset","version":1,"name":"ignored",)"
                          R"("parameters":{"drift":0.3,"mirrorMode":"2","noSuchId":5,"style":"unknown"}})");

    bench.choose ("loadPreset", file);
    EXPECT_EQ (bench.notice(), "Preset loaded");

    // A fresh processor with just the two listed values set supplies the expected state, so the
    // defaults need not be repeated here and new parameters are covered as they are added.
    auto reference = makeProcessor();
    setParameterFromVar (reference->parameterState, "drift", 0.3, false, false);
    setParameterFromVar (reference->parameterState, "mirrorMode", "2", false, false);
    const auto expected = parametersToVar (reference->parameterState);
    const auto values = bench.values();

    for (const auto& spec : getParameterSpecs())
    {
        const auto id = spec.id.toRawUTF8();
        EXPECT_EQ (juce::JSON::toString (values[id], true), juce::JSON::toString (expected[id], true)) << id;
    }
}

TEST (PresetFiles, MediaPathsLoadOnlyExistingFilesOfTheSlotsOwnTypes)
{
    struct Case
    {
        const char* slot;
        const char* file; // created in the scratch folder unless it starts with '-'
        bool loaded;
    };

    // Extensions are matched without regard to case (upper.PNG) and per slot: clip.mp4 suits bg
    // but not logo. A name without an extension is refused as well.
    const Case cases[] = {
        { "logo", "logo.png", true },
        { "logo", "upper.PNG", true },
        { "bg", "clip.mp4", true },
        { "model", "head.glb", true },
        { "bg", "-missing.jpg", false },
        { "logo", "clip.mp4", false },
        { "model", "secrets.txt", false },
        { "bg", "notes", false },
        { "logo", "-../relative.png", false },
    };

    for (const auto& c : cases)
    {
        PresetBench bench;
        const juce::String name (c.file);
        const bool create = ! name.startsWithChar ('-');
        // "logo.png" and "-missing.jpg" become full paths in the scratch folder, the latter
        // without its dash and without a file behind it. "-../relative.png" loses just the dash
        // and goes into the preset as a relative path.
        const auto path = name.startsWith ("-..") ? name.substring (1) : bench.file (name.trimCharactersAtStart ("-")).getFullPathName();

        if (create)
            bench.scratch.makeFile (name, 64);

        // What the slot holds already stays unless the listed file is loaded.
        const juce::MemoryBlock before ("old", 3);
        uploadMedia (*bench.harness.processor, c.slot, before);

        // These raw objects are reference counted: setProperty() and the var built around the
        // document take them over, and they are freed with the last var.
        auto* paths = new juce::DynamicObject();
        paths->setProperty (c.slot, path);
        auto* document = new juce::DynamicObject();
        document->setProperty ("product", "korvanel-preset");
        document->setProperty ("version", 1);
        // Empty but required, as a preset without a parameters object is refused.
        document->setProperty ("parameters", new juce::DynamicObject());
        document->setProperty ("mediaPaths", paths);
        const auto file = bench.file ("media.korvanelpreset");
        file.replaceWithText (juce::JSON::toString (juce::var (document)));

        bench.choose ("loadPreset", file);
        // A media path that cannot be used does not make the preset fail; its slot is simply left
        // alone.
        EXPECT_EQ (bench.notice(), "Preset loaded") << c.file;
        // The notice can arrive while the media pool is still reading the file, so the slot is
        // checked once the pool has finished.
        ASSERT_TRUE (waitForMediaPool (*bench.harness.processor, 60000)) << "the media pool did not finish within a minute";

        const auto index = juce::String (c.slot) == "logo" ? 1 : juce::String (c.slot) == "model" ? 2 : 0;
        EXPECT_EQ (slotData (*bench.harness.processor, index).getSize(), c.loaded ? 64u : 3u) << c.slot << " " << c.file;
    }
}
