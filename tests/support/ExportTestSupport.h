#pragma once

#include "ScopedEnvironment.h"
#include "WaitUntil.h"
#include "export/VideoExporter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <sys/stat.h>

// Helpers for the exporter's tests: a scratch folder inside the build tree that
// also serves as the temporary folder, fake encoders that log their arguments,
// and the page's side of an export.
namespace korvanel::testing
{

// A fresh folder under the test program's own build folder. TMPDIR and HOME
// point into it for the life of the object, so the exporter's temporary folders
// and a processor's data folder created meanwhile land there, apart from every
// other test running at the same time.
class ExportScratch
{
public:
    ExportScratch()
    {
        const auto base = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                              .getParentDirectory().getChildFile ("export-scratch");
        root = base.getChildFile (juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        tmp = root.getChildFile ("tmp");
        tmp.createDirectory();

        home = root.getChildFile ("home");
        home.createDirectory();
        tmpRedirect.emplace ("TMPDIR", tmp.getFullPathName());
        homeRedirect.emplace ("HOME", home.getFullPathName());
    }

    ~ExportScratch()
    {
        tmpRedirect.reset();
        homeRedirect.reset();
        root.deleteRecursively();
    }

    juce::File file (const juce::String& name) const { return root.getChildFile (name); }

    // An executable shell script; `body` follows the interpreter line.
    juce::File script (const juce::String& name, const juce::String& body) const
    {
        auto result = file (name);
        result.replaceWithText ("#!/bin/sh\n" + body, false, false, "\n");
        ::chmod (result.getFullPathName().toRawUTF8(), 0755);
        return result;
    }

    // A fake encoder: appends its arguments, one a line and each run ended by a
    // line "--", to `logName`; then runs `action`. "$out" is its last argument.
    juce::File fakeEncoder (const juce::String& name, const juce::String& action, const juce::String& logName = "args.log") const
    {
        return script (name,
                       "log='" + file (logName).getFullPathName() + "'\n"
                       "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                       "printf -- '--\\n' >> \"$log\"\n"
                       "for out in \"$@\"; do :; done\n"
                       + action + "\n");
    }

    // The argument lists the fake encoder logged, one per run.
    juce::Array<juce::StringArray> loggedRuns (const juce::String& logName = "args.log") const
    {
        juce::Array<juce::StringArray> runs;
        juce::StringArray current;

        for (const auto& line : juce::StringArray::fromLines (file (logName).loadFileAsString()))
        {
            if (line == "--")
            {
                runs.add (current);
                current.clear();
            }
            else
            {
                current.add (line);
            }
        }

        return runs;
    }

    juce::File root, tmp, home;

private:
    std::optional<ScopedEnvironment> tmpRedirect, homeRedirect;
};

// Writes `audio` to `file` as 16-bit samples in `format`, replacing the file.
inline bool writeAudioFile (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (stream->failedToOpen())
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}


// Feeds `totalSamples` frames of a sine to the capture in blocks, as the audio
// thread would.
inline void captureSine (VideoExporter& exporter, int channels, int totalSamples, double rate, int blockSize = 512)
{
    juce::AudioBuffer<float> block (channels, blockSize);

    for (int done = 0; done < totalSamples; done += blockSize)
    {
        const int count = juce::jmin (blockSize, totalSamples - done);
        block.setSize (channels, count, false, false, true);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < count; ++i)
                block.setSample (c, i, (float) (0.25 * std::sin ((done + i) * (c + 1) * 440.0 * juce::MathConstants<double>::twoPi / rate)));

        exporter.captureAudio (block);
    }
}

// Prepares an export, records `seconds` of stereo audio and stops the capture.
inline bool recordExport (VideoExporter& exporter, const juce::File& output, const juce::File& encoder,
                          int fps = 30, double rate = 48000.0, double seconds = 0.5, int syncMs = 0,
                          int width = 64, int height = 48)
{
    if (! exporter.prepare (output, encoder, width, height, fps, rate, syncMs))
        return false;

    exporter.captureStarted();
    captureSine (exporter, 2, (int) (seconds * rate), rate);
    return exporter.stopCapture() >= 0.0;
}

inline juce::String toBase64 (const juce::MemoryBlock& bytes)
{
    return juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// Sends one whole segment as one chunk and closes it.
inline bool sendSegment (VideoExporter& exporter, int segment, const juce::MemoryBlock& bytes, int frames)
{
    return exporter.writeVideoChunk (segment, toBase64 (bytes))
        && exporter.endSegment (segment, frames, (juce::int64) bytes.getSize());
}

inline juce::MemoryBlock someBytes (size_t size, uint8_t seed = 1)
{
    juce::MemoryBlock block (size);

    for (size_t i = 0; i < size; ++i)
        block[i] = (char) (uint8_t) (seed + i * 7);

    return block;
}

// JPEG frames of a moving gradient, one after the other: a Motion-JPEG segment.
inline juce::MemoryBlock jpegFrames (int count, int width, int height, int firstFrame = 0)
{
    juce::MemoryOutputStream stream;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.8f);

    for (int frame = firstFrame; frame < firstFrame + count; ++frame)
    {
        juce::Image image (juce::Image::RGB, width, height, false);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelAt (x, y, juce::Colour ((uint8_t) (x * 4 + frame * 8), (uint8_t) (y * 5), (uint8_t) (frame * 16)));

        jpeg.writeImageToStream (image, stream);
    }

    return stream.getMemoryBlock();
}

inline bool processIsAlive (int pid)
{
    // A zombie still answers kill (pid, 0); its state letter tells it apart.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trim();
    return stat.isNotEmpty() && ! afterName.startsWith ("Z") && ! afterName.startsWith ("X");
}

} // namespace korvanel::testing
