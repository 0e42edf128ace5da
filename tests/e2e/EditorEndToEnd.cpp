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

        add ("the editor opens with the web view", 60000, [this]
        {
            window = std::make_unique<EditorWindow> (*processor);
            return true;
        });
        add ("the page answers the editor: a preset applied from the native side comes back as the page's saved settings", 120000, [this]
        {
            return presetCameBack (-30);
        });
        add ("screenshot before the encoder is known", 60000, [this] { return screenshot ("before"); });
        add ("the encoder becomes known", 30000, [this]
        {
            return encoderLocationFile().replaceWithText (juce::File ("/bin/true").getFullPathName());
        });
        add ("the host event changes what the page shows", 60000, [this]
        {
            if (! screenshot ("after"))
                return false;

            return differingPixels (shots.getChildFile ("before.png"), shots.getChildFile ("after.png"), headerBand()) > 40;
        });
        addLayerSteps();
        add ("the editor closes", 60000, [this]
        {
            window = nullptr;
            return true;
        });
        add ("the host changes the stored page settings while the editor is closed", 30000, [this]
        {
            auto settings = processor->getUiState();

            if (auto* inner = settings["settings"].getDynamicObject())
                inner->setProperty ("format", "720,1280");

            processor->replaceUiState (settings);
            return processor->getUiState()["settings"]["format"] == juce::var ("720,1280");
        });
        add ("a reopened editor shows the stored settings", 60000, [this]
        {
            window = std::make_unique<EditorWindow> (*processor);
            return true;
        });
        add ("the new page restored the stored page setting and the parameters", 120000, [this]
        {
            return presetCameBack (-31);
        });
        add ("the restored page setting survives the page's own save", 30000, [this]
        {
            return storedSetting ("format") == juce::var ("720,1280");
        });
        add ("the editor closes again", 60000, [this]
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
    // The 2D layers switched on through the parameters, one at a time over
    // the plain picture (background effects off, so only the layer moves),
    // each seen in the window; the runner fails the run when the page logs
    // an error meanwhile.
    void addLayerSteps()
    {
        add ("the background effects go off", 60000, [this] { return presetApplied (-32, "\"bgFxOn\":false"); });
        add ("the plain picture stands still", 60000, [this]
        {
            // Two screenshots at least 2 s apart show the same middle of the
            // preview: the page draws the plain picture and nothing moves.
            const auto now = juce::Time::getMillisecondCounterHiRes();

            if (now - plainShotMs < 2000.0)
                return false;

            const auto previous = shots.getChildFile ("plain.png");
            const auto next = shots.getChildFile ("plain-next.png");

            if (! screenshot ("plain-next"))
                return false;

            const bool still = plainShotMs > 0.0 && differingPixels (previous, next, previewCentre()) == 0;
            next.moveFileTo (previous);
            plainShotMs = now;
            return still;
        });
        add ("the oscilloscope shape shows over the picture", 60000, [this]
        {
            return presetApplied (-33, "\"bgFxOn\":false,\"objOn\":true,\"objShape\":\"scopeKnot\",\"objSize\":1.2")
                && screenshot ("scope")
                && differingPixels (shots.getChildFile ("plain.png"), shots.getChildFile ("scope.png"), previewCentre()) > 2000;
        });
        add ("the scene lights flash on the beat", 60000, [this]
        {
            if (! presetApplied (-34, "\"bgFxOn\":false,\"lightFlash\":1"))
                return false;

            sendKick();
            return screenshot ("lights")
                && meanLevel (shots.getChildFile ("lights.png")) > meanLevel (shots.getChildFile ("plain.png")) + 15.0;
        });
        add ("the image filters tint the picture", 60000, [this]
        {
            return presetApplied (-35, "\"bgFxOn\":false,\"fltOn\":true,\"fltGrain\":0,\"fltTint\":\"green\"")
                && screenshot ("filters")
                && greenShare (shots.getChildFile ("filters.png")) > 0.8;
        });
    }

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
    bool presetCameBack (int kickGate) { return presetApplied (kickGate, {}); }

    // The same with more parameter values (JSON members) in the preset; the
    // kick gate marks which preset the page has taken.
    bool presetApplied (int kickGate, const juce::String& values)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (now - lastPresetMs >= 1500.0)
        {
            lastPresetMs = now;

            if (auto* editor = currentEditor())
                editor->handleCommand (juce::JSON::parse ("{\"type\":\"applyPreset\",\"parameters\":{\"kickGate\":" + juce::String (kickGate)
                                                          + (values.isEmpty() ? juce::String() : "," + values) + "}}"));
        }

        return storedSetting ("kickGate") == juce::var ((double) kickGate) || storedSetting ("kickGate") == juce::var (kickGate);
    }

    korvanel::KorvanelEditor* currentEditor() const
    {
        return dynamic_cast<korvanel::KorvanelEditor*> (window != nullptr ? window->getContentComponent() : nullptr);
    }

    // A `host` event in which the detector's count rose while the transport
    // plays: the page reacts with one kick. The editor's own events in
    // between report the processor's count, so every one of these counts.
    void sendKick()
    {
        if (auto* editor = currentEditor())
        {
            auto* event = new juce::DynamicObject();
            event->setProperty ("playing", true);
            event->setProperty ("kickSerial", ++kicksSent);
            event->setProperty ("kickEpoch", 0);
            editor->sendEvent ("host", juce::var (event));
        }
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

    // The middle of the preview picture in the editor's window.
    static juce::Rectangle<int> previewCentre() { return { 420, 260, 730, 400 }; }

    // Mean of the red, green and blue levels in the middle of the preview.
    static double meanLevel (const juce::File& file)
    {
        const auto image = juce::ImageFileFormat::loadFrom (file);
        const auto area = previewCentre().getIntersection (image.getBounds());
        double sum = 0.0;

        for (int y = area.getY(); y < area.getBottom(); y += 2)
            for (int x = area.getX(); x < area.getRight(); x += 2)
            {
                const auto colour = image.getPixelAt (x, y);
                sum += colour.getRed() + colour.getGreen() + colour.getBlue();
            }

        return area.isEmpty() ? 0.0 : sum / (3.0 * (area.getWidth() / 2) * (area.getHeight() / 2));
    }

    // The share of the preview's middle in which green is the strongest
    // channel.
    static double greenShare (const juce::File& file)
    {
        const auto image = juce::ImageFileFormat::loadFrom (file);
        const auto area = previewCentre().getIntersection (image.getBounds());
        int green = 0;
        int all = 0;

        for (int y = area.getY(); y < area.getBottom(); y += 2)
            for (int x = area.getX(); x < area.getRight(); x += 2)
            {
                const auto colour = image.getPixelAt (x, y);
                green += colour.getGreen() >= colour.getRed() && colour.getGreen() >= colour.getBlue() ? 1 : 0;
                ++all;
            }

        return all > 0 ? (double) green / all : 0.0;
    }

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
    int kicksSent = 0;
    double plainShotMs = 0.0;
};
} // namespace

int main (int argc, char** argv)
{
    return korvanel::testing::runScenario<Scenario> (argc, argv);
}
