// Host check of the saved state with media, through the VST3 host's own state
// format: a state block carrying parameters, page settings and media is put into
// a new instance of the built plug-in, that instance's state is saved by the
// host and restored into a third instance, and every saved state must hold the
// same parameters, page settings, media paths and media bytes. One slot comes
// with a path only and must be read back from its file.
//
// Call from the host program on the message thread, with HOME pointing into the
// build tree:
//   juce::String failure;
//   const bool ok = runStateWithMediaCheck ([&] { return createInstance(); }, failure);
// where createInstance() returns a new std::unique_ptr<juce::AudioPluginInstance>
// of Korvanel.vst3 (nullptr when it cannot).

#include <juce_audio_processors/juce_audio_processors.h>

#include "HostState.h"

#include <cstring>
#include <functional>
#include <memory>

namespace
{
using namespace korvanel::testing;
using InstanceFactory = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

juce::MemoryBlock pattern (size_t size, int seed)
{
    juce::MemoryBlock bytes (size);

    for (size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 131 + (size_t) seed * 7) >> 3);

    return bytes;
}

juce::String text (const juce::var& value)
{
    return juce::JSON::toString (value, true, 15);
}

juce::var mediaEntry (const char* mime, const char* name, const juce::String& path, size_t size)
{
    auto* entry = new juce::DynamicObject();
    entry->setProperty ("rev", 7);
    entry->setProperty ("mime", mime);
    entry->setProperty ("name", name);
    entry->setProperty ("path", path);
    entry->setProperty ("size", (juce::int64) size);
    return entry;
}

// The media information without the revisions, which each restore raises.
juce::String mediaWithoutRevisions (const juce::var& media)
{
    auto copy = media.clone();

    if (auto* object = copy.getDynamicObject())
        for (const auto& slot : object->getProperties())
            if (auto* entry = slot.value.getDynamicObject())
                entry->removeProperty ("rev");

    return text (copy);
}

struct Expected
{
    juce::String parameters, ui, paths;
    juce::String media; // without revisions
    juce::MemoryBlock bytes;
};

// Compares a saved state with what it must hold; waits (up to 10 s) for media
// still being read from disk to arrive.
bool matches (juce::AudioPluginInstance& instance, const Expected& expected, const juce::String& stage, juce::String& failure)
{
    StateBlock state;
    const auto end = juce::Time::getMillisecondCounter() + 10000;

    for (;;)
    {
        const auto xml = hostXml (instance);

        if (xml == nullptr)
        {
            failure = stage + ": the host gave no state";
            return false;
        }

        state = readStateBlock (withoutWrapperTrailer (componentStateOf (*xml)));

        if (mediaWithoutRevisions (state.json["media"]) == expected.media || juce::Time::getMillisecondCounter() > end)
            break;

        juce::Thread::sleep (20);
    }

    auto differs = [&] (const char* what, const juce::String& got, const juce::String& wanted)
    {
        failure = stage + ": " + what + " differ\n  got:      " + got.substring (0, 400) + "\n  expected: " + wanted.substring (0, 400);
        return false;
    };

    if (! state.binary)
        return differs ("layouts", "JSON only", "KVS2 with media");

    if (text (state.json["parameters"]) != expected.parameters)
        return differs ("parameters", text (state.json["parameters"]), expected.parameters);

    if (text (state.json["ui"]) != expected.ui)
        return differs ("page settings", text (state.json["ui"]), expected.ui);

    if (text (state.json["mediaPaths"]) != expected.paths)
        return differs ("media paths", text (state.json["mediaPaths"]), expected.paths);

    if (mediaWithoutRevisions (state.json["media"]) != expected.media)
        return differs ("media entries", mediaWithoutRevisions (state.json["media"]), expected.media);

    if (state.media != expected.bytes)
        return differs ("media bytes", juce::String ((juce::int64) state.media.getSize()) + " bytes",
                        juce::String ((juce::int64) expected.bytes.getSize()) + " bytes");

    return true;
}

// The host-visible value of the parameter with this display name.
float hostValue (juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (100) == name)
            return parameter->getValue();

    return -1.0f;
}
} // namespace

bool runStateWithMediaCheck (const InstanceFactory& makeInstance, juce::String& failure)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                            .getNonexistentChildFile ("state-with-media-check", {}, false);
    folder.createDirectory();

    struct RemoveFolder
    {
        juce::File folder;
        ~RemoveFolder() { folder.deleteRecursively(); }
    } removeFolder { folder };

    auto first = makeInstance();
    auto second = makeInstance();
    auto third = makeInstance();

    if (first == nullptr || second == nullptr || third == nullptr)
    {
        failure = "the plug-in could not be instantiated";
        return false;
    }

    // The first instance's own state gives the parameter values object and the
    // wrapper's trailer.
    const auto templateXml = hostXml (*first);

    if (templateXml == nullptr)
    {
        failure = "the host gave no state for a new instance";
        return false;
    }

    const auto firstComponent = componentStateOf (*templateXml);
    auto document = readStateBlock (withoutWrapperTrailer (firstComponent)).json;

    if (document.getDynamicObject() == nullptr || document["parameters"].getDynamicObject() == nullptr)
    {
        failure = "a new instance's state has no parameters";
        return false;
    }

    auto parameters = document["parameters"].clone();
    parameters.getDynamicObject()->setProperty ("drift", 1.25);
    parameters.getDynamicObject()->setProperty ("blur", 1.5);
    parameters.getDynamicObject()->setProperty ("logoVertical", "center");

    const auto ui = juce::JSON::parse (R"({"settings": {"txtText": "HOST CHECK", "drift": "1.25"}, "planSeed": 42,
                                           "logoData": "data:image/png;base64,QUJD"})");

    // bg and logo travel as bytes (bg also names a file that is gone); the
    // model has only its path and is read from the file by the new instance.
    const auto background = pattern (300000, 1);
    const auto logo = pattern (1500, 2);
    const auto modelBytes = pattern (4096, 3);
    const auto modelFile = folder.getChildFile ("model.glb");
    modelFile.replaceWithData (modelBytes.getData(), modelBytes.getSize());
    const auto missingBackground = folder.getChildFile ("gone").getChildFile ("clip.mp4").getFullPathName();

    auto* paths = new juce::DynamicObject();
    const juce::var pathsObject (paths);
    paths->setProperty ("bg", missingBackground);
    paths->setProperty ("model", modelFile.getFullPathName());

    auto* media = new juce::DynamicObject();
    const juce::var mediaObject (media);
    media->setProperty ("bg", mediaEntry ("video/mp4", "clip.mp4", missingBackground, background.getSize()));
    media->setProperty ("logo", mediaEntry ("image/png", "logo.png", {}, logo.getSize()));

    auto* root = new juce::DynamicObject();
    const juce::var rootObject (root);
    root->setProperty ("korvanelStateVersion", 2);
    root->setProperty ("ui", ui);
    root->setProperty ("parameters", parameters);
    root->setProperty ("mediaPaths", pathsObject);
    root->setProperty ("media", mediaObject);

    juce::MemoryBlock mediaBytes (background);
    mediaBytes.append (logo.getData(), logo.getSize());

    auto component = makeStateBlock (juce::JSON::toString (rootObject, true, 15), { mediaBytes });
    const auto trailer = wrapperTrailer (firstComponent);
    component.append (trailer.getData(), trailer.getSize());

    setHostState (*second, withComponentState (*templateXml, component));

    Expected expected;
    expected.parameters = text (parameters);
    expected.ui = text (ui);
    expected.paths = text (pathsObject);

    auto* expectedMedia = new juce::DynamicObject();
    const juce::var expectedMediaObject (expectedMedia);
    expectedMedia->setProperty ("bg", media->getProperty ("bg"));
    expectedMedia->setProperty ("logo", media->getProperty ("logo"));
    expectedMedia->setProperty ("model", mediaEntry ("model/gltf-binary", "model.glb", modelFile.getFullPathName(), modelBytes.getSize()));
    expected.media = mediaWithoutRevisions (expectedMediaObject);
    expected.bytes = mediaBytes;
    expected.bytes.append (modelBytes.getData(), modelBytes.getSize());

    if (! matches (*second, expected, "restored instance", failure))
        return false;

    if (std::abs (hostValue (*second, "Camera drift") - 0.625f) > 1.0e-4f)
    {
        failure = "the host sees Camera drift at " + juce::String (hostValue (*second, "Camera drift")) + " instead of 0.625";
        return false;
    }

    // The host's own save of that instance restores into a third one.
    const auto secondXml = hostXml (*second);

    if (secondXml == nullptr)
    {
        failure = "the host gave no state for the restored instance";
        return false;
    }

    setHostState (*third, *secondXml);

    if (! matches (*third, expected, "instance restored from the host's save", failure))
        return false;

    const auto& restoredParameters = second->getParameters();
    const auto& reloadedParameters = third->getParameters();

    if (restoredParameters.size() != reloadedParameters.size())
    {
        failure = "the two instances list different numbers of parameters";
        return false;
    }

    for (int i = 0; i < restoredParameters.size(); ++i)
    {
        const auto wanted = restoredParameters[i]->getValue();
        const auto got = reloadedParameters[i]->getValue();

        if (std::abs (got - wanted) > 1.0e-6f)
        {
            failure = "the host sees parameter " + juce::String (i) + " (" + reloadedParameters[i]->getName (100) + ") at "
                    + juce::String (got) + " instead of " + juce::String (wanted);
            return false;
        }
    }

    return true;
}
