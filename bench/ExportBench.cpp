// Export benchmarks: the capture's cost on the audio thread and whether a
// faster-than-real-time feed loses blocks; the exporter's time over running the
// same encoder command lines directly on the same segments; the memory taken
// while a 300-frame 1080p segment arrives.

#include "export/EncoderArguments.h"
#include "export/VideoExporter.h"
#include "processor/KorvanelProcessor.h"
#include "ProcessStatus.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <malloc.h>
#include <thread>

using namespace korvanel;

namespace
{
const juce::File ffmpeg ("/usr/bin/ffmpeg");

juce::File scratchFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("bench-scratch");
}

bool prepareRecording (VideoExporter& exporter, const juce::File& encoder)
{
    if (! exporter.prepare (scratchFolder().getChildFile ("bench.mp4"), encoder, 1920, 1080, 60, 48000.0, 0))
        return false;

    exporter.captureStarted();
    return true;
}

juce::AudioBuffer<float> noiseBlock (int channels, int frames)
{
    juce::AudioBuffer<float> block (channels, frames);
    juce::Random random (1);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            block.setSample (c, i, random.nextFloat() * 0.5f - 0.25f);

    return block;
}

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

bool runDirectly (const juce::StringArray& arguments)
{
    juce::ChildProcess process;

    if (! process.start (arguments))
        return false;

    process.readAllProcessOutput();
    return process.waitForProcessToFinish (600000) && process.getExitCode() == 0;
}
} // namespace

//==============================================================================
// Cost of one captured stereo frame. Batches stay within the writer's buffer and
// the writer drains it between batches, so no block is refused.
static void BM_CaptureStereoFrame (benchmark::State& state)
{
    VideoExporter exporter;

    if (! prepareRecording (exporter, juce::File ("/bin/true")))
    {
        state.SkipWithError ("prepare failed");
        return;
    }

    const auto block = noiseBlock (2, 64);
    constexpr int blocksPerBatch = 2048; // 131,072 frames: half the buffer

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();

        for (int i = 0; i < blocksPerBatch; ++i)
            exporter.captureAudio (block);

        state.SetIterationTime (secondsSince (start));
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
    }

    state.SetItemsProcessed (state.iterations() * blocksPerBatch * 64);
    state.counters["ns_per_frame"] = benchmark::Counter ((double) state.iterations() * blocksPerBatch * 64,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                         benchmark::Counter::kIs1000);
    state.counters["dropouts"] = exporter.dropout.load() ? 1 : 0;
    exporter.cancel ({}, true);
}
BENCHMARK (BM_CaptureStereoFrame)->Iterations (300)->UseManualTime()->Unit (benchmark::kMillisecond);

// Ten minutes of 64-frame blocks at 48 kHz through the processor's whole block
// processing, paced at the given multiple of real time (0: no pause at all).
// Only a writer thread that keeps up with the feed avoids dropouts, so the
// multiples show how much faster than real time the capture stays whole.
static void BM_TenMinutesFasterThanRealTime (benchmark::State& state)
{
    const double multiple = (double) state.range (0);
    constexpr int totalFrames = 48000 * 600;
    constexpr int blockFrames = 64;
    auto block = noiseBlock (2, blockFrames);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        KorvanelProcessor processor;
        processor.prepareToPlay (48000.0, blockFrames);
        auto& exporter = processor.exporter;

        if (! prepareRecording (exporter, juce::File ("/bin/true")))
        {
            state.SkipWithError ("prepare failed");
            return;
        }

        const auto start = std::chrono::steady_clock::now();
        const double secondsPerBlock = multiple > 0.0 ? blockFrames / (48000.0 * multiple) : 0.0;
        int blocks = 0;

        for (int done = 0; done < totalFrames; done += blockFrames, ++blocks)
        {
            while (secondsSince (start) < blocks * secondsPerBlock)
            {
            }

            processor.processBlock (block, midi);
        }

        const double fed = secondsSince (start);
        const double stopped = exporter.stopCapture();

        state.SetIterationTime (fed);
        state.counters["dropouts"] = stopped < 0.0 ? 1 : 0;
        state.counters["x_realtime"] = 600.0 / fed;
        exporter.cancel ({}, true);
    }
}
BENCHMARK (BM_TenMinutesFasterThanRealTime)->Arg (50)->Arg (100)->Arg (200)->Arg (500)->Arg (0)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

// How fast the WAV writer alone turns captured audio into file data: the
// ceiling of any feed that stays free of dropouts.
static void BM_WavWriterThroughput (benchmark::State& state)
{
    const auto file = scratchFolder().getChildFile ("throughput.wav");
    const auto sound = noiseBlock (2, 65536);

    for (auto _ : state)
    {
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file, 32768), 48000.0, 2, 24, {}, 0));
        const auto start = std::chrono::steady_clock::now();

        for (int i = 0; i < 440; ++i) // 10 minutes at 48 kHz
            writer->writeFromAudioSampleBuffer (sound, 0, sound.getNumSamples());

        writer.reset();
        state.SetIterationTime (secondsSince (start));
        state.counters["x_realtime"] = 600.0 / secondsSince (start);
    }

    file.deleteFile();
}
BENCHMARK (BM_WavWriterThroughput)->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
// The exporter's wall time from the first frame chunk to the saved MP4, against
// the same encoder command lines run one after the other on the same segments.
static void BM_ExporterOverOwnCommandLines (benchmark::State& state)
{
    constexpr int segments = 3, framesPerSegment = 60, fps = 30, width = 640, height = 360;
    constexpr int frames = segments * framesPerSegment;
    const auto folder = scratchFolder().getChildFile ("overhead");
    folder.deleteRecursively();
    folder.createDirectory();

    juce::Array<juce::File> segmentFiles;
    juce::StringArray chunks;

    for (int s = 0; s < segments; ++s)
    {
        const auto file = folder.getChildFile ("seg_" + juce::String (s) + ".mjpeg");
        runDirectly ({ ffmpeg.getFullPathName(), "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=" + juce::String (width) + "x" + juce::String (height) + ":rate=30",
                       "-ss", juce::String (s * 2), "-frames:v", juce::String (framesPerSegment),
                       "-c:v", "mjpeg", "-q:v", "3", "-f", "image2pipe", file.getFullPathName() });
        segmentFiles.add (file);
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        chunks.add (juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
    }

    std::vector<double> exporterTimes, directTimes;

    // Direct: the same lists, run one by one, the segments joined by appending.
    auto runDirect = [&]
    {
        const auto direct = folder.getChildFile ("direct");
        direct.deleteRecursively();
        direct.createDirectory();
        const auto audio = direct.getChildFile ("audio.wav");
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (audio), 48000.0, 2, 24, {}, 0));
            const auto sound = noiseBlock (2, 48000 * frames / fps);
            writer->writeFromAudioSampleBuffer (sound, 0, sound.getNumSamples());
        }

        const auto start = std::chrono::steady_clock::now();
        const auto video = direct.getChildFile ("video.h264");

        for (int s = 0; s < segments; ++s)
        {
            const auto h264 = direct.getChildFile ("seg_" + juce::String (s) + ".h264");
            runDirectly (makeSegmentArguments (ffmpeg, segmentFiles[s], h264, fps));
            juce::FileOutputStream joined (video);
            juce::FileInputStream encoded (h264);
            joined.writeFromInputStream (encoded, -1);
        }

        runDirectly (makeFinalArguments (ffmpeg, video, audio, direct.getChildFile ("direct.mp4"), fps, 0, frames));
        directTimes.push_back (secondsSince (start));
    };

    // The exporter, fed the same segments as the page would send them.
    auto runExporter = [&]
    {
        VideoExporter exporter;
        const auto output = folder.getChildFile ("exported.mp4");

        if (! exporter.prepare (output, ffmpeg, width, height, fps, 48000.0, 0))
            return juce::String ("prepare failed");

        exporter.captureStarted();
        const auto sound = noiseBlock (2, 4800);

        for (int i = 0; i < 10 * frames / fps; ++i)
        {
            exporter.captureAudio (sound);
            std::this_thread::sleep_for (std::chrono::milliseconds (2)); // within what the writer absorbs
        }

        exporter.stopCapture();
        const auto start = std::chrono::steady_clock::now();

        for (int s = 0; s < segments; ++s)
        {
            exporter.writeVideoChunk (s, chunks[s]);
            exporter.endSegment (s, framesPerSegment, (juce::int64) segmentFiles[s].getSize());
        }

        exporter.finish (segments, frames);

        while (exporter.busy.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        exporterTimes.push_back (secondsSince (start));
        return exporter.getStatusMessage();
    };

    for (auto _ : state)
    {
        // Alternating the order spreads changes of the machine's load evenly.
        if (exporterTimes.size() % 2 == 0)
            runDirect();

        const auto status = runExporter();

        if (exporterTimes.size() % 2 == 0)
            runDirect();

        if (! status.startsWith ("Saved: "))
        {
            state.SkipWithError (status.toRawUTF8());
            return;
        }

        state.SetIterationTime (exporterTimes.back());
    }

    auto median = [] (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values[values.size() / 2];
    };

    state.counters["exporter_s"] = median (exporterTimes);
    state.counters["direct_s"] = median (directTimes);
    state.counters["ratio"] = median (exporterTimes) / median (directTimes);
    // The fastest runs are the least disturbed by other work on the machine.
    state.counters["ratio_of_fastest"] = *std::min_element (exporterTimes.begin(), exporterTimes.end())
                                       / *std::min_element (directTimes.begin(), directTimes.end());
}
BENCHMARK (BM_ExporterOverOwnCommandLines)->Iterations (11)->UseManualTime()->Unit (benchmark::kMillisecond);

//==============================================================================
// Resident memory taken while a 300-frame 1080p segment (JPEG frames of about
// 250 KB) arrives in chunks of 8,388,608 base64 characters. The chunk texts
// themselves exist before the measurement starts, as the page's messages do.
static void BM_ReceiveA1080pSegment (benchmark::State& state)
{
    constexpr size_t segmentBytes = 300 * 250000;
    constexpr size_t chunkBytes = VideoExporter::maxChunkCharacters / 4 * 3;
    juce::StringArray chunks;
    juce::Random random (7);

    for (size_t done = 0; done < segmentBytes; done += chunkBytes)
    {
        juce::MemoryBlock bytes (std::min (chunkBytes, segmentBytes - done));
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        chunks.add (juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
    }

    for (auto _ : state)
    {
        VideoExporter exporter;

        if (! prepareRecording (exporter, juce::File ("/bin/true")))
        {
            state.SkipWithError ("prepare failed");
            return;
        }

        juce::AudioBuffer<float> sound (2, 4800);
        sound.clear();
        exporter.captureAudio (sound);
        exporter.stopCapture();

        // Free heap pages go back to the system, and the peak resident size of
        // this process is reset: what follows counts only what receiving takes.
        ::malloc_trim (0);
        std::ofstream ("/proc/self/clear_refs") << "5";
        const long before = processStatusKiB ("VmRSS:");
        long peak = before;
        const auto start = std::chrono::steady_clock::now();

        for (const auto& chunk : chunks)
        {
            exporter.writeVideoChunk (0, chunk);
            peak = std::max (peak, processStatusKiB ("VmRSS:"));
        }

        state.SetIterationTime (secondsSince (start));
        peak = std::max (peak, processStatusKiB ("VmHWM:"));
        state.counters["segment_MB"] = segmentBytes / 1.0e6;
        state.counters["extra_resident_MB"] = (peak - before) / 1024.0;
        exporter.cancel ({}, true);
    }
}
BENCHMARK (BM_ReceiveA1080pSegment)->Iterations (3)->UseManualTime()->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // Everything a benchmark writes stays in the build tree.
    const auto scratch = scratchFolder();
    scratch.getChildFile ("home").createDirectory();
    scratch.getChildFile ("tmp").createDirectory();
    ::setenv ("HOME", scratch.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    ::setenv ("TMPDIR", scratch.getChildFile ("tmp").getFullPathName().toRawUTF8(), 1);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
