/*
 * Stands in for the desktop when the editor asks for a file: each request is only recorded, and
 * nothing is delivered until the test calls the stored callback with its chosen file.
 */
#pragma once

#include "EditorFixture.h"

#include <functional>
#include <vector>

namespace korvanel::testing
{

// A headless editor (it shows its fallback text) whose events and file
// dialogs are recorded instead of reaching a page or the desktop, with the
// processor prepared at 48 kHz.
struct EditorHarness : HeadlessEditor
{
    explicit EditorHarness (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
        : HeadlessEditor (type)
    {
        processor->prepareToPlay (48000.0, 512);
        editor->setFileDialogLauncher ([this] (const KorvanelEditor::FileDialogRequest& request, std::function<void (const juce::File&)> deliver)
        {
            dialogs.push_back (request);
            deliveries.push_back (std::move (deliver));
        });
    }

    // Only builds the command object; the caller must hand it to the editor. It hides the base's
    // `command`, which parses JSON text and sends it.
    static juce::var command (const juce::String& type, std::initializer_list<std::pair<const char*, juce::var>> fields = {})
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("type", type);

        for (const auto& [name, value] : fields)
            object->setProperty (name, value);

        return juce::var (object);
    }

    juce::File encoderLocationFile() const { return processor->dataFolder.getChildFile ("ffmpeg-path.txt"); }

    void rememberEncoder (const juce::File& encoder) const
    {
        // The folder must exist before the text file can be written into it.
        processor->dataFolder.createDirectory();
        encoderLocationFile().replaceWithText (encoder.getFullPathName());
    }

    juce::var hostFields() const
    {
        auto* host = new juce::DynamicObject();
        // Owns the object from here on, so the raw pointer stays valid while it is filled.
        juce::var result (host);
        editor->addExportStatusTo (*host);
        return result;
    }

    // Entry i pairs with entry i of `deliveries`.
    std::vector<KorvanelEditor::FileDialogRequest> dialogs;
    std::vector<std::function<void (const juce::File&)>> deliveries;
};

} // namespace korvanel::testing
