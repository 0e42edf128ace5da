// Benchmark (not a test) of storing a large background video: a 160 MiB MP4
// chosen in the page's file input, in the real web view with the real editor
// and processor (the web view hosted as in the media end-to-end test, see
// tests/e2e/ProbedEditor.h). Prints, for each run, the milliseconds from the
// choice to the first mediaBegin, to the last acknowledged chunk and to the
// end of the upload, the per-chunk round trip and the page's time between
// chunks, and the throughput.
//
// Run with `cmake --build build --target run_media_upload_bench` (Xvfb, ffmpeg),
// or run_editor_e2e.py --program korvanel_media_upload_bench RUNS for fewer runs.

#include "EndToEndChecks.h"
#include "ProbedEditor.h"
#include "StepRunner.h"

#include <algorithm>
#include <iostream>
#include <vector>

namespace
{
constexpr juce::int64 uploadSize = 160 * 1024 * 1024;
constexpr int defaultRuns = 3;

class Bench : public korvanel::testing::StepRunner
{
public:
    // `arguments` may hold the number of runs.
    Bench (juce::File scratchFolder, const juce::StringArray& arguments) : seed (scratchFolder.getChildFile ("seed.mp4"))
    {
        const auto runs = arguments.isEmpty() ? defaultRuns : juce::jmax (1, arguments[0].getIntValue());

        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        processor = std::make_unique<korvanel::KorvanelProcessor>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        add ("ffmpeg writes a 10 s H.264 clip", 120000, [this] { return makeSeed(); });
        add ("the editor opens", 5000, [this]
        {
            editor = std::make_unique<korvanel::testing::ProbedEditor> (*processor);
            editor->onCommand = [this] (const juce::var& command, double arrived, double handled) { observe (command, arrived, handled); };
            return true;
        });
        add ("the page has its restore", 300000, [this] { return editor->reported ([] (const juce::var& r) { return (bool) r["restored"]; }); });

        for (int run = 1; run <= runs; ++run)
        {
            add ("run " + juce::String (run) + ": the 160 MiB video is stored", 1800000, [this, run]
            {
                if (! chosen)
                    choose();

                if (endAnswered <= 0.0)
                {
                    progress();
                    return false;
                }

                const auto lastChunk = lastChunkAnswered - chosenAt;
                std::cout << "run " << run << ": mediaBegin after " << juce::roundToInt (beginArrived - chosenAt) << " ms, last chunk answered after "
                          << juce::roundToInt (lastChunk) << " ms, upload ended after " << juce::roundToInt (endAnswered - chosenAt) << " ms; "
                          << handling.size() << " chunks, editor " << median (handling) << " ms per chunk, answer to next chunk "
                          << median (between) << " ms; " << (uploadSize / 1048576.0) / (lastChunk / 1000.0) << " MiB/s" << std::endl;
                return (juce::int64) processor->getMediaInfo()["bg"]["size"] == uploadSize;
            });
        }

        add ("the editor closes", 5000, [this]
        {
            editor = nullptr;
            return true;
        });
        start();
    }

    ~Bench() override
    {
        editor = nullptr;
        processor = nullptr;
    }

private:
    void stepEnded (bool) override { chosen = false; }

    void observe (const juce::var& command, double arrived, double handled)
    {
        const auto type = command["type"].toString();

        if (type == "mediaBegin")
            beginArrived = arrived;
        else if (type == "mediaChunk")
        {
            if (lastAnswered > 0.0)
                between.push_back (arrived - lastAnswered);

            handling.push_back (handled - arrived);
            lastChunkAnswered = handled;
        }
        else if (type == "mediaEnd")
            endAnswered = handled;

        lastAnswered = type.startsWith ("media") ? handled : lastAnswered;
    }

    // Every 30 s while a run lasts: how many chunks arrived, and the page's
    // status line as of the report asked for 30 s before (asking more often
    // would load the page being measured).
    void progress()
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (now - lastProgressMs < 30000.0)
            return;

        lastProgressMs = now;
        editor->reported ([] (const juce::var&) { return false; });
        std::cout << "     after " << juce::roundToInt ((now - chosenAt) / 1000.0) << " s: " << handling.size() << " chunks; page: "
                  << editor->lastReport["status"].toString() << std::endl;
    }

    static double median (std::vector<double> values)
    {
        if (values.empty())
            return -1.0;

        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    }

    bool makeSeed()
    {
        juce::ChildProcess ffmpeg;
        return ffmpeg.start (juce::StringArray { "/usr/bin/ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
                                                 "-t", "10", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags", "+faststart", seed.getFullPathName() })
            && ffmpeg.waitForProcessToFinish (120000) && ffmpeg.getExitCode() == 0 && seed.getSize() > 0;
    }

    void choose()
    {
        juce::MemoryBlock bytes;
        seed.loadFileAsData (bytes);
        handling.clear();
        between.clear();
        beginArrived = lastChunkAnswered = endAnswered = lastAnswered = 0.0;
        chosenAt = lastProgressMs = juce::Time::getMillisecondCounterHiRes();
        chosen = editor->choose ("probeChoosePadded", "image", "big.mp4", "video/mp4", bytes, uploadSize);
    }

    juce::File seed;
    std::unique_ptr<korvanel::KorvanelProcessor> processor;
    std::unique_ptr<korvanel::testing::ProbedEditor> editor;
    std::vector<double> handling, between;
    double chosenAt = 0.0, beginArrived = 0.0, lastChunkAnswered = 0.0, endAnswered = 0.0, lastAnswered = 0.0, lastProgressMs = 0.0;
    bool chosen = false;
};
} // namespace

int main (int argc, char** argv)
{
    return korvanel::testing::runScenario<Bench> (argc, argv);
}
