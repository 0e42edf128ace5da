// The user's media in the real page and the real web view: files chosen in the
// page's file inputs play (videos and GIFs) or show as the background, are
// stored in the processor's media slots, and come back when the editor is
// closed and opened again, without being stored a second time.
//
// The test hosts the web view itself (ProbedEditor.h), so that the page can be
// given files as a user would choose them.
//
// Usage: korvanel_media_e2e --screenshots FOLDER (a scratch folder for the clips)
// Needs a display (the runner starts Xvfb) and ffmpeg.

#include "EndToEndChecks.h"
#include "ProbedEditor.h"
#include "StepRunner.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
using korvanel::testing::ProbedEditor;

// Runs ffmpeg with an argument vector; true when it made `out`. The wait is
// only a guard: a busy machine can take minutes for a short VP8 clip.
bool encode (const juce::StringArray& inputAndOptions, const juce::File& out)
{
    juce::StringArray command { "/usr/bin/ffmpeg", "-loglevel", "error", "-y" };
    command.addArray (inputAndOptions);
    command.add (out.getFullPathName());
    juce::ChildProcess ffmpeg;
    return ffmpeg.start (command) && ffmpeg.waitForProcessToFinish (600000) && ffmpeg.getExitCode() == 0 && out.getSize() > 0;
}

struct Clip
{
    juce::File file;
    juce::String mime;
};

class Scenario : public korvanel::testing::StepRunner
{
public:
    // `arguments` holds "reopen" for the storing and reopening part, else the
    // playback part runs.
    Scenario (juce::File scratchFolder, const juce::StringArray& arguments) : scratch (std::move (scratchFolder))
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<korvanel::KorvanelProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        mp4 = { scratch.getChildFile ("clip.mp4"), "video/mp4" };
        webm = { scratch.getChildFile ("clip.webm"), "video/webm" };
        gif = { scratch.getChildFile ("anim.gif"), "image/gif" };
        png = { scratch.getChildFile ("logo.png"), "image/png" };

        add ("ffmpeg writes an H.264 MP4, a WebM, an animated GIF and a PNG", 900000, [this] { return makeClips(); });
        add ("the editor opens", 5000, [this] { return open(); });
        add ("the page has its restore", 300000, [this] { return editor->reported ([] (const juce::var& r) { return (bool) r["restored"]; }); });

        if (arguments.contains ("reopen"))
            addReopenSteps();
        else
            addPlaybackSteps();

        add ("the editor closes at the end", 5000, [this]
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
    // Videos and a GIF chosen in the page play and move and are stored
    // unchanged.
    void addPlaybackSteps()
    {
        for (auto* clip : { &mp4, &webm })
        {
            add ("a " + clip->file.getFileName() + " chosen in the page plays and moves as the background", 120000, [this, clip]
            {
                if (! chosen)
                    choose ("image", *clip);

                return playsAndMoves (*clip);
            });
            add ("the " + clip->file.getFileName() + " is stored unchanged in the background slot", 120000, [this, clip]
            {
                return slotHolds ("bg", clip->mime, clip->file.getFileName(), clip->file.getSize());
            });
        }

        add ("a GIF chosen in the page animates: its red and its blue frame reach the background texture", 120000, [this]
        {
            if (! chosen)
                choose ("image", gif);

            return editor->reported ([this] (const juce::var& r)
            {
                const auto* texture = r["texture"].getArray();

                if (r["kind"].toString() != "gif" || ! r["status"].toString().startsWith ("Loaded: anim.gif ") || texture == nullptr
                    || texture->size() != 25 || r["picture"][0] != juce::var (64) || r["picture"][1] != juce::var (48))
                    return false;

                const auto centre = (*texture)[12];
                seenRed = seenRed || ((int) centre[0] > 200 && (int) centre[2] < 60);
                seenBlue = seenBlue || ((int) centre[2] > 200 && (int) centre[0] < 60);
                return seenRed && seenBlue;
            });
        });
        add ("the GIF is stored unchanged in the background slot", 90000, [this]
        {
            return slotHolds ("bg", gif.mime, gif.file.getFileName(), gif.file.getSize());
        });
    }

    // A video and a logo chosen in the page come back in a reopened editor
    // and are not stored a second time.
    void addReopenSteps()
    {
        add ("a WebM background and a PNG logo are chosen in the page and stored", 150000, [this]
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
            return editor->reported ([this] (const juce::var& r)
            {
                return r["kind"].toString() == "video" && (bool) r["playing"] && (double) r["mediaTime"] > 0.0
                    && r["loadedRev"]["bg"] == storedInfo["bg"]["rev"] && r["loadedRev"]["logo"] == storedInfo["logo"]["rev"]
                    && r["logoData"].toString() == "data:image/png;";
            });
        });
        add ("the restored video moves and nothing was stored again", 120000, [this]
        {
            return playsAndMoves (webm) && ! (bool) editor->lastReport["uploading"]
                && juce::JSON::toString (processor->getMediaInfo()) == juce::JSON::toString (storedInfo);
        });
    }

    void stepEnded (bool passed) override
    {
        if (! passed && editor != nullptr)
            std::cout << "     the page's last report: " << juce::JSON::toString (editor->lastReport, true) << std::endl;

        chosen = false;
        moving = false;
        seenRed = false;
        seenBlue = false;
    }

    bool makeClips()
    {
        // Long enough that a check rarely meets the loop point; few frames a
        // second keep the VP8 encoding short.
        const juce::StringArray testPicture { "-f", "lavfi", "-i", "testsrc=size=160x120:rate=5", "-t", "20" };
        auto h264 = testPicture;
        h264.addArray ({ "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p" });
        auto vp8 = testPicture;
        vp8.addArray ({ "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "16", "-b:v", "150k" });
        return encode (h264, mp4.file) && encode (vp8, webm.file)
            && encode ({ "-f", "lavfi", "-i", "color=c=red:s=64x48:r=4:d=0.5[r];color=c=blue:s=64x48:r=4:d=0.5[b];[r][b]concat=n=2:v=1:a=0[out0]" }, gif.file)
            && encode ({ "-f", "lavfi", "-i", "color=c=green:s=200x100", "-frames:v", "1" }, png.file);
    }

    bool open()
    {
        editor = std::make_unique<ProbedEditor> (*processor);
        return true;
    }

    void choose (const juce::String& input, const Clip& clip)
    {
        juce::MemoryBlock bytes;
        clip.file.loadFileAsData (bytes);
        chosen = editor->choose ("probeChoose", input, clip.file.getFileName(), clip.mime, bytes);
    }

    // The clip is the background (the status line names it), its clock runs
    // and the texture changes: the first report with a lit video picture is
    // remembered, a later one must be 0.5 s away from it (either way: the
    // video loops) with other pixels in the background texture.
    bool playsAndMoves (const Clip& clip)
    {
        return editor->reported ([this, name = clip.file.getFileName()] (const juce::var& r)
        {
            const auto* texture = r["texture"].getArray();
            const bool video = r["kind"].toString() == "video" && (bool) r["playing"] && texture != nullptr && texture->size() == 25
                && r["status"].toString().startsWith ("Loaded: " + name + " ");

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

            return lit && std::abs ((double) r["mediaTime"] - (double) firstReport["mediaTime"]) > 0.5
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
        return editor->reported ([stored] (const juce::var& r) { return stored && ! (bool) r["uploading"]; });
    }

    juce::File scratch;
    std::unique_ptr<korvanel::KorvanelProcessor> processor;
    std::unique_ptr<ProbedEditor> editor;
    Clip mp4, webm, gif, png;
    juce::var firstReport, storedInfo;
    bool chosen = false;
    bool moving = false;
    bool seenRed = false;
    bool seenBlue = false;
};
} // namespace

int main (int argc, char** argv)
{
    return korvanel::testing::runScenario<Scenario> (argc, argv);
}
