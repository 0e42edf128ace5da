// Host check of the program lists a VST3 host reads from the plug-in's unit
// information, the way validators scan them: every list announces at least
// one program, every program has a name, and asking past the end of a list or
// for a list that does not exist is refused. JUCE's own hosting reads program
// names only when the plug-in has a program-change parameter, so this goes to
// the plug-in's component through the VST3 interfaces.

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

namespace
{
using namespace Steinberg;

juce::String toText (const Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

struct ComponentFinder : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    Vst::IComponent* component = nullptr;
};
} // namespace

// Returns the names of every program in every list, "list name/program name",
// or fails with a description.
bool runProgramListCheck (juce::AudioPluginInstance& instance, juce::StringArray& programs, juce::String& failure)
{
    ComponentFinder finder;
    instance.getExtensions (finder);

    if (finder.component == nullptr)
    {
        failure = "the instance gives no VST3 component";
        return false;
    }

    Vst::IUnitInfo* units = nullptr;

    if (finder.component->queryInterface (Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)) != kResultOk || units == nullptr)
    {
        failure = "the component has no unit information";
        return false;
    }

    bool ok = true;
    const auto fail = [&] (const juce::String& what) { failure << what << "; "; ok = false; };

    const auto listCount = units->getProgramListCount();

    for (int32 list = 0; list < listCount; ++list)
    {
        Vst::ProgramListInfo info {};

        if (units->getProgramListInfo (list, info) != kResultOk)
        {
            fail ("program list " + juce::String (list) + " has no information");
            continue;
        }

        const auto listName = toText (info.name);

        if (listName.isEmpty())
            fail ("program list " + juce::String (list) + " has no name");

        if (info.programCount < 1)
            fail ("program list " + listName + " holds no program");

        for (int32 program = 0; program < info.programCount; ++program)
        {
            Vst::String128 name {};

            if (units->getProgramName (info.id, program, name) != kResultOk)
                fail ("program " + juce::String (program) + " of " + listName + " cannot be read");
            else if (toText (name).trim().isEmpty())
                fail ("program " + juce::String (program) + " of " + listName + " has no name");
            else
                programs.add (listName + "/" + toText (name));
        }

        Vst::String128 beyond {};
        if (units->getProgramName (info.id, info.programCount, beyond) == kResultOk)
            fail ("program list " + listName + " answers for a program past its end");
    }

    Vst::ProgramListInfo missing {};
    if (units->getProgramListInfo (listCount, missing) == kResultOk)
        fail ("a program list past the last one answers");

    units->release();
    return ok;
}
