// The real editor with the real page in the real web view, as a host opens it:
// the page loads from the resource table, its commands reach the editor, the
// 30 Hz `host` event reaches the page and changes what it shows, and a closed
// and reopened editor brings the page back with the stored settings.
//
// Usage: korvanel_editor_e2e --screenshots FOLDER
// Needs a display (the runner starts Xvfb) and korvanel-webview beside it.

#include "editor/KorvanelEditor.h"
#include "processor/KorvanelProcessor.h"
#include "EndToEndChecks.h"
#include "StepRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace
{
using korvanel::testing::check;

// The editor in a plain top-level window, placed where the screenshots look.
struct EditorWindow : juce::DocumentWindow
{
    explicit EditorWindow (korvanel::KorvanelProcessor& processor)
        : juce::DocumentWindow ("Korvanel", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setContentOwned (processor.createEditorIfNeeded(), true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }

    ~EditorWindow() override
    {
        // The host deletes the editor when its window closes.
        if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent()))
            editor->processor.editorBeingDeleted (editor);

        clearContentComponent();
    }
};

class Scenario : public korvanel::testing::StepRunner
{
public:
    explicit Scenario (juce::File screenshotFolder) : shots (std::move (screenshotFolder))
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<korvanel::KorvanelProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        encoderLocationFile().deleteFile();

        add ("the editor opens with the web view", 5000, [this]
        {
            window = std::make_unique<EditorWindow> (*processor);
            return true;
        });
        add ("the page answers the editor: a preset applied from the native side comes back as the page's saved settings", 40000, [this]
        {
            return presetCameBack (-30);
        });
        add ("screenshot before the encoder is known", 3000, [this] { return screenshot ("before"); });
        add ("the encoder becomes known", 1000, [this]
        {
            return encoderLocationFile().replaceWithText (juce::File ("/bin/true").getFullPathName());
        });
        add ("the host event changes what the page shows", 10000, [this]
        {
            if (! screenshot ("after"))
                return false;

            return differingPixels (shots.getChildFile ("before.png"), shots.getChildFile ("after.png"), headerBand()) > 40;
        });
        add ("the editor closes", 3000, [this]
        {
            window = nullptr;
            return true;
        });
        add ("the host changes the stored page settings while the editor is closed", 1000, [this]
        {
            auto settings = processor->getUiState();

            if (auto* inner = settings["settings"].getDynamicObject())
                inner->setProperty ("format", "720,1280");

            processor->replaceUiState (settings);
            return processor->getUiState()["settings"]["format"] == juce::var ("720,1280");
        });
        add ("a reopened editor shows the stored settings", 5000, [this]
        {
            window = std::make_unique<EditorWindow> (*processor);
            return true;
        });
        add ("the new page restored the stored page setting and the parameters", 40000, [this]
        {
            return presetCameBack (-31);
        });
        add ("the restored page setting survives the page's own save", 1000, [this]
        {
            return storedSetting ("format") == juce::var ("720,1280");
        });
        add ("the editor closes again", 3000, [this]
        {
            window = nullptr;
            return true;
        });

        start();
    }

    ~Scenario() override
    {
        window = nullptr;
        processor = nullptr;
    }

private:
    void stepEnded (bool) override { lastPresetMs = 0.0; }

    // Where the editor remembers the encoder the user chose.
    juce::File encoderLocationFile() const { return processor->dataFolder.getChildFile ("ffmpeg-path.txt"); }

    juce::var storedSetting (const juce::String& id) const
    {
        return processor->getUiState()["settings"][juce::Identifier (id)];
    }

    // What the page's preset bar would send: the editor applies it and answers
    // with a snapshot, after which the page saves its settings. Events reach
    // only a loaded page, so the preset is sent again every 1.5 s until the
    // page has saved settings that hold it.
    bool presetCameBack (int kickGate)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (now - lastPresetMs >= 1500.0)
        {
            lastPresetMs = now;

            if (auto* editor = dynamic_cast<korvanel::KorvanelEditor*> (window != nullptr ? window->getContentComponent() : nullptr))
                editor->handleCommand (juce::JSON::parse ("{\"type\":\"applyPreset\",\"parameters\":{\"kickGate\":" + juce::String (kickGate) + "}}"));
        }

        return storedSetting ("kickGate") == juce::var ((double) kickGate) || storedSetting ("kickGate") == juce::var (kickGate);
    }

    bool screenshot (const juce::String& name) const
    {
        juce::ChildProcess import;
        const auto file = shots.getChildFile (name + ".png");
        return import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() })
            && import.waitForProcessToFinish (20000) && import.getExitCode() == 0 && file.existsAsFile();
    }

    // The header band of the editor: logo, export controls, encoder status.
    static juce::Rectangle<int> headerBand() { return { 0, 0, 1280, 110 }; }

    static int differingPixels (const juce::File& a, const juce::File& b, juce::Rectangle<int> area)
    {
        const auto first = juce::ImageFileFormat::loadFrom (a);
        const auto second = juce::ImageFileFormat::loadFrom (b);

        if (! first.isValid() || ! second.isValid())
            return 0;

        int count = 0;

        for (int y = area.getY(); y < juce::jmin (area.getBottom(), first.getHeight(), second.getHeight()); ++y)
            for (int x = area.getX(); x < juce::jmin (area.getRight(), first.getWidth(), second.getWidth()); ++x)
                count += first.getPixelAt (x, y) != second.getPixelAt (x, y);

        return count;
    }

    juce::File shots;
    std::unique_ptr<korvanel::KorvanelProcessor> processor;
    std::unique_ptr<EditorWindow> window;
    double lastPresetMs = 0.0;
};
} // namespace

int main (int argc, char** argv)
{
    return korvanel::testing::runScenario<Scenario> (argc, argv);
}
