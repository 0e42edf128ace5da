#include "KorvanelEditor.h"

#include "../parameters/JsonReader.h"
#include "../parameters/JsonText.h"
#include "../parameters/ParameterConversions.h"
#include "../processor/KorvanelProcessor.h"

#include <cstring>

namespace korvanel
{

namespace
{
const char* const presetProduct = "korvanel-preset";
const char* const presetExtension = "korvanelpreset";
constexpr int presetVersion = 1;
constexpr juce::int64 maxPresetFileBytes = 1048576;

// At most `limit` + 1 bytes of the file: enough to tell a file over the limit
// apart without reading it whole, also when it grew since it was measured.
bool readAtMost (const juce::File& file, juce::int64 limit, juce::MemoryBlock& bytes)
{
    juce::FileInputStream input (file);

    if (! input.openedOk())
        return false;

    bytes.setSize (0);
    input.readIntoMemoryBlock (bytes, limit + 1);
    return true;
}

// A preset document read from a file: its JSON, without a UTF-8 byte-order
// mark that an editor may have put in front.
juce::var parsePresetDocument (const juce::MemoryBlock& bytes)
{
    const auto* text = static_cast<const char*> (bytes.getData());
    size_t length = bytes.getSize();

    if (length >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0)
    {
        text += 3;
        length -= 3;
    }

    // Text that is not JSON leaves a void value, which no check accepts.
    juce::var document;
    readJson (text, length, document);
    return document;
}

bool isValidPresetDocument (const juce::var& document)
{
    return document.getDynamicObject() != nullptr
        && document["product"].toString() == presetProduct
        && (int) document["version"] == presetVersion
        && document["parameters"].getDynamicObject() != nullptr;
}
} // namespace

juce::File KorvanelEditor::getPresetFolder() const
{
    return processor.dataFolder.getChildFile ("Presets");
}

void KorvanelEditor::savePreset (const juce::var&)
{
    FileDialogRequest request { "Save Korvanel preset",
                                getPresetFolder().getChildFile (juce::String ("My preset.") + presetExtension),
                                juce::String ("*.") + presetExtension,
                                true };
    request.folderToCreate = getPresetFolder();

    openFileDialog (request, [] (KorvanelEditor& editor, const juce::File& file) { editor.handlePresetSaveChosen (file); });
}

void KorvanelEditor::loadPreset (const juce::var&)
{
    openFileDialog ({ "Load Korvanel preset", getPresetFolder(), juce::String ("*.") + presetExtension + ";*.json", false },
                    [] (KorvanelEditor& editor, const juce::File& file) { editor.handlePresetLoadChosen (file); });
}

void KorvanelEditor::handlePresetSaveChosen (const juce::File& file)
{
    if (file == juce::File())
        return;

    const auto target = file.withFileExtension (presetExtension);

    if (mustAskAboutReplacing (file, target))
    {
        openFileDialog ({ "Save Korvanel preset", target, juce::String ("*.") + presetExtension, true },
                        [] (KorvanelEditor& editor, const juce::File& chosen) { editor.handlePresetSaveChosen (chosen); });
        return;
    }

    // The strobe is never stored on: a shared preset must not start flashing.
    auto parameters = parametersToVar (processor.parameterState);

    if (auto* values = parameters.getDynamicObject())
        values->setProperty ("strobe", false);

    auto* document = new juce::DynamicObject();
    const juce::var keep (document);
    document->setProperty ("product", presetProduct);
    document->setProperty ("version", presetVersion);
    document->setProperty ("name", target.getFileNameWithoutExtension());
    document->setProperty ("parameters", parameters);
    document->setProperty ("mediaPaths", processor.getMediaPaths());

    const bool written = target.replaceWithText (toIndentedJsonText (keep, 15), false, false, "\r\n");
    sendEvent ("notice", written ? "Preset saved" : "Could not save preset");
}

void KorvanelEditor::handlePresetLoadChosen (const juce::File& file)
{
    if (! file.existsAsFile())
        return;

    juce::MemoryBlock bytes;

    if (file.getSize() > maxPresetFileBytes || (readAtMost (file, maxPresetFileBytes, bytes) && (juce::int64) bytes.getSize() > maxPresetFileBytes))
    {
        sendEvent ("notice", "Preset file is too large");
        return;
    }

    const auto document = parsePresetDocument (bytes);

    if (! isValidPresetDocument (document))
    {
        sendEvent ("notice", "Invalid Korvanel preset");
        return;
    }

    auto parameters = document["parameters"];
    parameters.getDynamicObject()->setProperty ("strobe", false);

    applyParametersFromVar (processor.parameterState, parameters, true, true);

    // Only files whose type fits their slot are read (the same rule as for a
    // saved state), so a shared preset cannot make the plug-in read any file.
    processor.loadMediaFromPaths (document["mediaPaths"]);

    sendParameterSnapshot();
    sendEvent ("notice", "Preset loaded");
}

} // namespace korvanel
