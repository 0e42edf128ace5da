// The user's media in the real page and the real web view: files chosen in the
// page's file inputs play or show as the background, are stored in the
// processor's media slots, and come back when the editor is closed and opened
// again, without being stored a second time.
//
// The test hosts the web view itself instead of letting the editor do it, so
// that the page it shows carries a probe (media-probe.js): the probe puts a
// file into a file input the way a user's choice does and reports what the
// page shows. Everything else is the real thing: the processor, the editor's
// command handler, timer and restore handshake, the resource routes, the
// helper program and WebKitGTK with GStreamer.
//
// Usage: korvanel_media_e2e --screenshots FOLDER (a scratch folder for the clips)
// Needs a display (the runner starts Xvfb) and ffmpeg. The helper program is
// the built one (KORVANEL_MEDIA_E2E_HELPER); it must not lie beside this
// program, or the editor would open a web view of its own.

#include "editor/KorvanelEditor.h"
#include "editor/LocalBrowser.h"
#include "editor/ResourceProvider.h"
#include "processor/KorvanelProcessor.h"
#include "EndToEndChecks.h"
#include "StepRunner.h"
#include "TolerantXErrors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
using korvanel::testing::check;

// The built page with the probe script added before the end of its body.
std::optional<korvanel::WebBrowserComponent::Resource> probedPage (korvanel::KorvanelProcessor& processor)
{
    auto page = korvanel::provideResource (processor, "/index.html");

    if (! page)
        return page;

    const auto html = juce::String::fromUTF8 (reinterpret_cast<const char*> (page->data.data()), (int) page->data.size());
    const auto probe = "<script>" + juce::File (KORVANEL_MEDIA_PROBE_JS).loadFileAsString() + "</script>";
    const auto at = html.lastIndexOf ("</body>");
    const auto text = (at < 0 ? html + probe : html.substring (0, at) + probe + html.substring (at)).toStdString();
    page->data.resize (text.size());
    std::memcpy (page->data.data(), text.data(), text.size());
    return page;
}

// What the editor would be for a host: the editor (without a web view of its
// own) and the test's web view showing the probed page, in one window.
struct ProbedEditor
{
    ProbedEditor (korvanel::KorvanelProcessor& processorIn, std::function<void (const juce::var&)> onReport)
        : processor (processorIn)
    {
        editor = dynamic_cast<korvanel::KorvanelEditor*> (processor.createEditorIfNeeded());
        auto& owner = processor;

        const auto options = korvanel::LocalBrowser::Options {}
            .withNativeIntegrationEnabled()
            .withWinWebView2Options (korvanel::LocalBrowser::Options::WinWebView2 {}.withUserDataFolder (processor.dataFolder.getChildFile ("WebView2")))
            .withHelperProgram (juce::File (KORVANEL_MEDIA_E2E_HELPER))
            .withResourceProvider ([&owner] (const juce::String& path)
            {
                return path == "/" || path == "/index.html" ? probedPage (owner) : korvanel::provideResource (owner, path);
            })
            .withEventListener ("command", [this, onReport] (const juce::var& command)
            {
                if (command["type"].toString() == "probeReport")
                    onReport (command);
                else if (editor != nullptr)
                    editor->handleCommand (command);
            });

        browser = std::make_unique<korvanel::LocalBrowser> (options);
        editor->setEventSink ([this] (const juce::String& name, const juce::var& value) { sendToPage (name, value); });

        window = std::make_unique<juce::DocumentWindow> ("Korvanel", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setContentNonOwned (browser.get(), false);
        window->setBounds (0, 0, 1280, 820);
        window->setVisible (true);
        browser->goToURL (korvanel::LocalBrowser::getResourceProviderRoot());
    }

    ~ProbedEditor()
    {
        window = nullptr;
        browser = nullptr;
        processor.editorBeingDeleted (editor);
        delete editor;
    }

    void sendToPage (const juce::String& name, const juce::var& value)
    {
        if (browser != nullptr && browser->pageLoaded)
            browser->emitEventIfBrowserIsVisible (name, value);
    }

    korvanel::KorvanelProcessor& processor;
    korvanel::KorvanelEditor* editor = nullptr;
    std::unique_ptr<korvanel::LocalBrowser> browser;
    std::unique_ptr<juce::DocumentWindow> window;
};

// Runs ffmpeg with an argument vector; true when it made `out`.
bool encode (const juce::StringArray& inputAndOptions, const juce::File& out)
{
    juce::StringArray command { "/usr/bin/ffmpeg", "-loglevel", "error", "-y" };
    command.addArray (inputAndOptions);
    command.add (out.getFullPathName());
    juce::ChildProcess ffmpeg;
    return ffmpeg.start (command) && ffmpeg.waitForProcessToFinish (120000) && ffmpeg.getExitCode() == 0 && out.getSize() > 0;
}

struct Clip
{
    juce::File file;
    juce::String mime;
};

class Scenario : public korvanel::testing::StepRunner
{
public:
    explicit Scenario (juce::File scratchFolder) : scratch (std::move (scratchFolder))
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<korvanel::KorvanelProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        mp4 = { scratch.getChildFile ("clip.mp4"), "video/mp4" };
        webm = { scratch.getChildFile ("clip.webm"), "video/webm" };
        gif = { scratch.getChildFile ("anim.gif"), "image/gif" };
        png = { scratch.getChildFile ("logo.png"), "image/png" };

        add ("ffmpeg writes an H.264 MP4, a WebM, an animated GIF and a PNG", 240000, [this] { return makeClips(); });
        add ("the editor opens", 5000, [this] { return open(); });
        add ("the page has its restore", 120000, [this] { return reported ([] (const juce::var& r) { return (bool) r["restored"]; }); });

        for (auto* clip : { &mp4, &webm })
        {
            add ("a " + clip->file.getFileName() + " chosen in the page plays and moves as the background", 90000, [this, clip]
            {
                if (! chosen)
                    choose ("image", *clip);

                return playsAndMoves();
            });
            add ("the " + clip->file.getFileName() + " is stored unchanged in the background slot", 90000, [this, clip]
            {
                return slotHolds ("bg", clip->mime, clip->file.getFileName(), clip->file.getSize());
            });
        }

        add ("a GIF shows its first frame with the notice that animated GIFs are not supported here", 60000, [this]
        {
            if (! chosen)
                choose ("image", gif);

            return reported ([] (const juce::var& r)
            {
                const auto* texture = r["texture"].getArray();
                const auto centre = texture != nullptr && texture->size() == 25 ? (*texture)[12] : juce::var();
                return r["status"].toString() == juce::String::fromUTF8 ("Animated GIFs are not supported here \xe2\x80\x93 the first frame is used.")
                    && r["kind"].toString().isEmpty() && r["picture"][0] == juce::var (64) && r["picture"][1] == juce::var (48)
                    && (int) centre[0] > 200 && (int) centre[1] < 60 && (int) centre[2] < 60;
            });
        });
        add ("the GIF's first frame is stored in the background slot as a JPEG under the GIF's name", 60000, [this]
        {
            return slotHolds ("bg", "image/jpeg", gif.file.getFileName(), -1);
        });

        add ("a WebM background and a PNG logo are chosen in the page and stored", 90000, [this]
        {
            if (! chosen)
            {
                choose ("image", webm);
                choose ("logo", png);
            }

            return slotHolds ("bg", webm.mime, webm.file.getFileName(), webm.file.getSize())
                && slotHolds ("logo", "image/png", png.file.getFileName(), -1);
        });
        add ("the editor closes", 5000, [this]
        {
            storedInfo = processor->getMediaInfo();
            editor = nullptr;
            return true;
        });
        add ("the editor opens again", 5000, [this] { return open(); });
        add ("the reopened page plays the stored video and shows the stored logo", 180000, [this]
        {
            return reported ([this] (const juce::var& r)
            {
                return r["kind"].toString() == "video" && (bool) r["playing"] && (double) r["mediaTime"] > 0.0
                    && r["loadedRev"]["bg"] == storedInfo["bg"]["rev"] && r["loadedRev"]["logo"] == storedInfo["logo"]["rev"]
                    && r["logoData"].toString() == "data:image/png;";
            });
        });
        add ("the restored video moves and nothing was stored again", 60000, [this]
        {
            return playsAndMoves() && ! (bool) lastReport["uploading"]
                && juce::JSON::toString (processor->getMediaInfo()) == juce::JSON::toString (storedInfo);
        });
        add ("the editor closes again", 5000, [this]
        {
            editor = nullptr;
            return true;
        });

        start();
    }

    ~Scenario() override
    {
        editor = nullptr;
        processor = nullptr;
    }

private:
    void stepEnded (bool passed) override
    {
        if (! passed)
            std::cout << "     the page's last report: " << juce::JSON::toString (lastReport, true) << std::endl;

        chosen = false;
        moving = false;
    }

    bool makeClips()
    {
        const juce::StringArray testPicture { "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "6" };
        auto h264 = testPicture;
        h264.addArray ({ "-c:v", "libx264", "-pix_fmt", "yuv420p" });
        auto vp8 = testPicture;
        vp8.addArray ({ "-c:v", "libvpx", "-b:v", "400k" });
        return encode (h264, mp4.file) && encode (vp8, webm.file)
            && encode ({ "-f", "lavfi", "-i", "color=c=red:s=64x48:r=4:d=0.5[r];color=c=blue:s=64x48:r=4:d=0.5[b];[r][b]concat=n=2:v=1:a=0[out0]" }, gif.file)
            && encode ({ "-f", "lavfi", "-i", "color=c=green:s=200x100", "-frames:v", "1" }, png.file);
    }

    bool open()
    {
        lastReport = juce::var();
        editor = std::make_unique<ProbedEditor> (*processor, [this] (const juce::var& report)
        {
            if ((int) report["serial"] == serial)
                lastReport = report;
        });
        return true;
    }

    // Asks the page for a report every half second; true once a report that
    // answers the latest request satisfies `good`.
    bool reported (std::function<bool (const juce::var&)> good)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (lastReport.isObject() && (int) lastReport["serial"] == serial && good (lastReport))
            return true;

        if (now - lastAskMs >= 500.0)
        {
            lastAskMs = now;
            auto* request = new juce::DynamicObject();
            request->setProperty ("serial", ++serial);
            editor->sendToPage ("probeReport", juce::var (request));
        }

        return false;
    }

    void choose (const juce::String& input, const Clip& clip)
    {
        juce::MemoryBlock bytes;
        clip.file.loadFileAsData (bytes);
        auto* choice = new juce::DynamicObject();
        choice->setProperty ("input", input);
        choice->setProperty ("name", clip.file.getFileName());
        choice->setProperty ("type", clip.mime);
        choice->setProperty ("data", juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
        editor->sendToPage ("probeChoose", juce::var (choice));
        chosen = editor->browser->pageLoaded;
    }

    // A video background whose clock runs and whose texture changes: the
    // first report with a video is remembered, a later one must be 0.5 s on
    // with other pixels in the background texture.
    bool playsAndMoves()
    {
        return reported ([this] (const juce::var& r)
        {
            const auto* texture = r["texture"].getArray();
            const bool video = r["kind"].toString() == "video" && (bool) r["playing"] && texture != nullptr && texture->size() == 25;

            if (! video)
                return false;

            bool lit = false;

            for (const auto& pixel : *texture)
                lit = lit || (int) pixel[0] + (int) pixel[1] + (int) pixel[2] > 150;

            if (! moving)
            {
                moving = lit;
                firstReport = r;
                return false;
            }

            return lit && (double) r["mediaTime"] > (double) firstReport["mediaTime"] + 0.5
                && juce::JSON::toString (r["texture"]) != juce::JSON::toString (firstReport["texture"]);
        });
    }

    // The slot holds media of that type and name (and size, unless -1), and no
    // upload is under way in the page.
    bool slotHolds (const juce::String& slot, const juce::String& mime, const juce::String& name, juce::int64 size)
    {
        const auto info = processor->getMediaInfo()[juce::Identifier (slot)];
        const bool stored = info["mime"].toString() == mime && info["name"].toString() == name
            && (size < 0 || (juce::int64) info["size"] == size);
        return reported ([stored] (const juce::var& r) { return stored && ! (bool) r["uploading"]; });
    }

    juce::File scratch;
    std::unique_ptr<korvanel::KorvanelProcessor> processor;
    std::unique_ptr<ProbedEditor> editor;
    Clip mp4, webm, gif, png;
    juce::var lastReport, firstReport, storedInfo;
    int serial = 0;
    double lastAskMs = 0.0;
    bool chosen = false;
    bool moving = false;
};
} // namespace

int main (int argc, char** argv)
{
    juce::File scratch;

    for (int i = 1; i + 1 < argc; i += 2)
        if (juce::String (argv[i]) == "--screenshots")
            scratch = juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]);

    scratch.createDirectory();
    juce::ScopedJuceInitialiser_GUI gui;
    korvanel::testing::installTolerantXErrorHandler();

    {
        Scenario scenario (scratch);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    return korvanel::testing::reportChecks();
}
