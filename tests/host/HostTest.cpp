// Loads the built Korvanel.vst3 through JUCE's VST3 hosting, as a DAW would, and
// checks what a host sees: the parameter list, the program list, bus layouts,
// audio passing through untouched while the transport plays, automation, and
// state save and restore.
//
// Usage: korvanel_host_test <path to Korvanel.vst3> <path to catalogue.json>
//        korvanel_host_test --editor-cycles <path to Korvanel.vst3> <cycles>   (see EditorCycles.cpp)

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include "PlayHeadFixture.h"

#include <functional>
#include <iostream>

using InstanceFactory = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;
bool runStateWithMediaCheck (const InstanceFactory& makeInstance, juce::String& failure);
// Declared by hand, so the parameter list here must match the definition or linking fails. Names
// and failure texts are appended to the two output arguments, so pass both in empty.
bool runProgramListCheck (juce::AudioPluginInstance& instance, juce::StringArray& programs, juce::String& failure);
// Takes the instance by value: the caller gives up ownership and is left with a null pointer.
int runEditorCycles (std::unique_ptr<juce::AudioPluginInstance> instance, int cycles);

namespace
{
// Shared by the checks in this file through check() and turned into the exit code by main.
int failures = 0;

// Records a failed expectation and carries on, so one run reports several faults. It does not stop
// the caller, so code that goes on to dereference a checked pointer needs its own early return.
void check (bool condition, const juce::String& what)
{
    if (! condition)
    {
        ++failures;
        std::cerr << "FAIL: " << what << std::endl;
    }
}

// Owns the format manager and the description of the plug-in under test. find() must succeed
// before create(), because create() instantiates whatever find() stored in description.
struct Host
{
    juce::AudioPluginFormatManager formats;
    juce::PluginDescription description;

    bool find (const juce::String& path)
    {
        // The format manager takes ownership of the new format object.
        formats.addFormat (new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> found;

        for (auto* format : formats.getFormats())
            format->findAllTypesForFile (found, path);

        if (found.isEmpty())
            return false;

        // Copied by value because found deletes its descriptions when this function returns. Only
        // the first plug-in type in the file is used.
        description = *found.getFirst();
        return true;
    }

    // Makes a fresh, independent instance on each call, at 48 kHz with 512-sample blocks, the same
    // settings the audio checks prepare with. Returns null after printing the reason if creation
    // fails.
    std::unique_ptr<juce::AudioPluginInstance> create()
    {
        juce::String error;
        auto instance = formats.createPluginInstance (description, 48000.0, 512, error);

        if (instance == nullptr)
            std::cerr << "could not create an instance: " << error << std::endl;

        return instance;
    }
};

// A missing or malformed file gives a var that is not an array, which checkParameters reports as a
// catalogue failure.
juce::var loadCatalogue (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

void checkDescription (const juce::PluginDescription& description)
{
    check (description.name == "Korvanel", "plug-in name is Korvanel, got " + description.name);
    check (! description.isInstrument, "the plug-in is an effect, not an instrument");
    check (description.category.contains ("Fx") && description.category.contains ("Analyzer"),
           "category is Fx|Analyzer, got " + description.category);
}

void checkParameters (juce::AudioPluginInstance& instance, const juce::var& catalogue)
{
    const auto& parameters = instance.getParameters();
    check (parameters.size() == 317, "316 parameters plus the wrapper's Bypass, got " + juce::String (parameters.size()));

    const auto* rows = catalogue.getArray();
    check (rows != nullptr && rows->size() == 316, "catalogue has 316 rows");

    // The checks above only count failures, so this return keeps the loop below from using a null
    // row array or a short parameter list.
    if (rows == nullptr || parameters.size() < 316)
        return;

    int bypassCount = 0;

    // The comparison adds 1 for a match and 0 otherwise.
    for (auto* parameter : parameters)
        bypassCount += parameter->getName (100) == "Bypass";

    check (bypassCount == 1, "exactly one Bypass parameter");

    // The host lists the catalogue's rows in catalogue order, with their display
    // names, the labels (not keys) of choices, and their default values.
    int index = 0;
    for (auto* parameter : parameters)
    {
        // Index 316 is one past the last catalogue row (0 to 315), so the wrapper's Bypass there
        // has no row to be compared with.
        if (parameter->getName (100) == "Bypass" && index == 316)
            break;

        const auto& row = rows->getReference (index);
        const auto name = row["name"].toString();
        check (parameter->getName (100) == name, "parameter " + juce::String (index) + " is named " + name + ", got " + parameter->getName (100));

        if (row["kind"].toString() == "choice")
        {
            const auto* choices = row["choices"].getArray();
            check (choices != nullptr && choices->size() >= 2, "choice " + name + " has choices");

            // At least two choices are needed, since the normalised value below divides by the
            // number of choices minus one.
            if (choices != nullptr && choices->size() >= 2)
                for (int i = 0; i < choices->size(); ++i)
                {
                    // Choices are spread evenly over 0 to 1: with three of them, i = 0, 1, 2 asks
                    // for the text at 0, 0.5 and 1. Element 1 of each catalogue choice is the
                    // label the host should show.
                    const auto label = parameter->getText ((float) i / (float) (choices->size() - 1), 100);
                    check (label == (*choices)[i][1].toString(), "choice " + name + " shows label " + (*choices)[i][1].toString() + ", got " + label);
                }
        }

        ++index;
    }
}

// Asks about matching and mismatched mono and stereo pairs, then requests stereo in and out for
// the two-channel buffers of the audio and state checks that main runs next.
void checkBusLayouts (juce::AudioPluginInstance& instance)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set input, output;
        bool supported;
    };

    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        // This only queries the layout and does not apply it, so the cases do not influence each
        // other.
        check (instance.checkBusesLayoutSupported (layout) == c.supported,
               "layout " + c.input.getDescription() + " -> " + c.output.getDescription()
                   + (c.supported ? " accepted" : " refused"));
    }

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (Set::stereo());
    stereo.outputBuses.add (Set::stereo());
    instance.setBusesLayout (stereo);
}

// Runs noise and kicks through the plug-in and compares each block with a copy taken before
// processing. The 375 blocks of 512 samples make 192000 samples, which is four seconds at 48 kHz.
void checkAudioPassesUnchanged (juce::AudioPluginInstance& instance)
{
    korvanel::testing::PlayingTransport playHead;
    playHead.bpm = 128.0;
    instance.setPlayHead (&playHead);
    instance.setRateAndBufferSizeDetails (48000.0, 512);
    instance.prepareToPlay (48000.0, 512);

    // The fixed seed gives the same noise on every run, so a failure can be reproduced.
    juce::Random random (1234);
    juce::MidiBuffer midi;
    bool identical = true;

    // Four seconds of noise with kick-like low bursts, so the detector works.
    for (int block = 0; block < 375; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 512);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
            {
                // Computed from the transport position, not the block index, so the kick pattern
                // runs on across block boundaries and agrees with the play head.
                const float kick = korvanel::testing::kickSample (playHead.samplePosition + i);
                // nextFloat() lies in 0 to 1, so the added noise lies between -0.1 and 0.1 and
                // differs between the channels.
                buffer.setSample (channel, i, kick + random.nextFloat() * 0.2f - 0.1f);
            }

        // processBlock works in place, so the input has to be copied first.
        juce::AudioBuffer<float> original (buffer);
        instance.processBlock (buffer, midi);

        // Once a channel differs, identical stays false and later blocks are no longer compared.
        // memcmp compares bits, so even a change from 0.0 to -0.0 counts as a difference.
        for (int channel = 0; channel < 2 && identical; ++channel)
            identical = std::memcmp (buffer.getReadPointer (channel), original.getReadPointer (channel), sizeof (float) * 512) == 0;

        // Advanced after processing, so the plug-in sees the position of the block's first sample.
        playHead.samplePosition += 512;
    }

    check (identical, "audio passes through bit-identical while the transport plays");
    instance.releaseResources();
    // playHead is a local variable, so the instance must drop its pointer before this function
    // returns.
    instance.setPlayHead (nullptr);
}

// Returns the first parameter with exactly this display name, or null, which callers must handle.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    return nullptr;
}

// Changes three parameters in one instance, saves its state, loads that into a second instance and
// compares the two. The threshold and the grid must come back, while the strobe must come back
// off.
void checkStateRoundTrip (Host& host, juce::AudioPluginInstance& instance)
{
    auto* threshold = findParameter (instance, "Kick threshold");
    auto* strobe = findParameter (instance, "Strobe enabled");
    auto* grid = findParameter (instance, "Autopilot grid");
    check (threshold != nullptr && strobe != nullptr && grid != nullptr, "named parameters exist");

    if (threshold == nullptr || strobe == nullptr || grid == nullptr)
        return;

    // Automation as a host does it: normalised values with gestures.
    threshold->beginChangeGesture();
    // getValueForText turns the displayed -30 into the normalised value that the host interface
    // expects.
    threshold->setValueNotifyingHost (threshold->getValueForText ("-30"));
    threshold->endChangeGesture();
    // Switched on before saving, so finding it off in the second instance shows that loading a
    // state does not bring it back.
    strobe->setValueNotifyingHost (1.0f);
    grid->setValueNotifyingHost (1.0f);

    const auto thresholdValue = threshold->getValue();
    // Reads the value back as text: -30 plus 30 gives 0, and the tolerance allows for rounding in
    // the conversion.
    check (std::abs (threshold->getText (thresholdValue, 20).getFloatValue() + 30.0f) < 0.01f,
           "automated threshold reads -30, got " + threshold->getText (thresholdValue, 20));

    // A VST3 host hands parameter changes to the processor with the next block.
    instance.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    // Has to run before getStateInformation, so that the saved state holds the new values. The
    // silent buffer only serves to carry them.
    instance.processBlock (buffer, midi);
    instance.releaseResources();

    juce::MemoryBlock state;
    instance.getStateInformation (state);
    check (state.getSize() > 0, "state block is not empty");

    // A separate instance starts without the changes made above, so matching values can only come
    // from the loaded state.
    auto restored = host.create();
    check (restored != nullptr, "second instance created");

    if (restored == nullptr)
        return;

    restored->setStateInformation (state.getData(), (int) state.getSize());
    auto* restoredThreshold = findParameter (*restored, "Kick threshold");
    auto* restoredStrobe = findParameter (*restored, "Strobe enabled");
    auto* restoredGrid = findParameter (*restored, "Autopilot grid");
    check (restoredThreshold != nullptr && std::abs (restoredThreshold->getValue() - thresholdValue) < 1e-6f, "threshold restored");
    check (restoredGrid != nullptr && restoredGrid->getValue() == 1.0f, "choice restored");
    check (restoredStrobe != nullptr && restoredStrobe->getValue() == 0.0f, "strobe is off after a state load");

    // Every other parameter keeps its default through the round trip.
    const auto& original = instance.getParameters();
    const auto& copy = restored->getParameters();
    int differing = 0;

    for (int i = 0; i < juce::jmin (original.size(), copy.size()); ++i)
        if (original[i] != strobe && std::abs (original[i]->getValue() - copy[i]->getValue()) > 1e-6f)
            ++differing;

    check (differing == 0, juce::String (differing) + " parameters differ after the round trip");
}
} // namespace

int main (int argc, char** argv)
{
    // Sets up JUCE's message manager. Declared first so that it is destroyed last, after the host
    // and the plug-in instances that depend on it.
    juce::ScopedJuceInitialiser_GUI juce;

    const bool editorCycles = argc == 4 && juce::String (argv[1]) == "--editor-cycles";

    if (argc < 3 || (argc > 3 && ! editorCycles))
    {
        std::cerr << "usage: korvanel_host_test <Korvanel.vst3> <catalogue.json>\n"
                     "       korvanel_host_test --editor-cycles <Korvanel.vst3> <cycles>" << std::endl;
        // The exit code is 2 for wrong usage, 1 for a failed check or a plug-in that cannot be
        // loaded, and 0 for a pass.
        return 2;
    }

    Host host;
    // With --editor-cycles the flag takes the first argument and moves the path to the second.
    const juce::String pluginPath (argv[editorCycles ? 2 : 1]);

    if (! host.find (pluginPath))
    {
        std::cerr << "FAIL: no VST3 plug-in found in " << pluginPath << std::endl;
        return 1;
    }

    checkDescription (host.description);

    auto instance = host.create();

    if (instance == nullptr)
        return 1;

    if (editorCycles)
    {
        // The instance is moved away and is null from here on, so this branch has to return
        // without reaching the checks below.
        const auto editorFailures = runEditorCycles (std::move (instance), juce::String (argv[3]).getIntValue());

        if (failures + editorFailures == 0)
            std::cout << "editor cycles passed" << std::endl;

        // failures is added in because checkDescription has already run and may have counted some.
        return failures + editorFailures == 0 ? 0 : 1;
    }

    checkParameters (*instance, loadCatalogue (juce::File (juce::String (argv[2]))));

    juce::StringArray programs;
    juce::String programFailure;
    // Stored before the call to check(), since the order in which arguments are evaluated is not
    // fixed and the message could otherwise be built before programFailure is filled.
    const auto programsScanned = runProgramListCheck (*instance, programs, programFailure);
    check (programsScanned, "program lists as validators scan them: " + programFailure);
    // Entries have the form "list name/program name", so the slash ensures the whole program name
    // is Default and not just its ending.
    check (programs.size() == 1 && programs[0].endsWith ("/Default"),
           "one program named Default, got " + programs.joinIntoString (", "));
    checkBusLayouts (*instance);
    checkAudioPassesUnchanged (*instance);
    checkStateRoundTrip (host, *instance);

    juce::String mediaFailure;
    // The lambda holds host by reference and may only be used while host is alive. The result is
    // stored first for the same reason as for the program lists.
    const auto mediaSurvived = runStateWithMediaCheck ([&host] { return host.create(); }, mediaFailure);
    check (mediaSurvived, "state with media survives save and restore: " + mediaFailure);

    // Destroys the plug-in before the result is printed, so a crash during its teardown cannot
    // follow a pass message.
    instance = nullptr;

    if (failures == 0)
        std::cout << "host test passed" << std::endl;

    return failures == 0 ? 0 : 1;
}
