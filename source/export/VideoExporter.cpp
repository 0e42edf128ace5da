#include "VideoExporter.h"

#include "EncoderProcess.h"
#include "PrivateFolder.h"

namespace korvanel
{

namespace
{
const char* const refusedText = "FFmpeg is missing or an export is already running.";
const char* const discardedText = "Recording discarded: audio/write dropout or no DAW audio.";
constexpr int wavBytesPerFrame = 6; // two channels of 24 bits
} // namespace

VideoExporter::VideoExporter()
{
    writerThread.startThread();
}

VideoExporter::~VideoExporter()
{
    cancel ({}, true);
    encodePool.removeAllJobs (-1);
    writerThread.stopThread (3000);
}

//==============================================================================
bool VideoExporter::prepare (const juce::File& output, const juce::File& encoder, int width, int height,
                             int fps, double sampleRate, int syncMs)
{
    if (busy.load() || ! isUsableEncoder (encoder))
        return refuse (refusedText);

    if (! (sampleRate >= 8000.0 && sampleRate <= 384000.0))
        return refuse ("DAW audio is not ready yet.");

    if (width < 16 || width > 4096 || height < 16 || height > 4096 || (fps != 30 && fps != 60))
        return refuse ("Unsupported export format.");

    // Jobs of an earlier export must be gone before its description changes; one
    // that cannot be stopped keeps the exporter taken.
    if (! encodePool.removeAllJobs (5000))
        return refuse (refusedText);

    plan.outputFile = output;
    plan.encoderFile = encoder;
    plan.width = width;
    plan.height = height;
    plan.fps = fps;
    plan.syncMs = juce::jlimit (-2000, 2000, syncMs);

    failed.store (false);
    cancelling.store (false);
    finishing.store (false);
    captureStopped.store (false);
    queuedJobs.store (0);
    segmentStream.reset();
    currentSegment = -1;
    nextSegment = 0;
    segmentBytes = 0;
    totalFrames = 0;

    plan.tempFolder = createPrivateFolder (juce::File::getSpecialLocation (juce::File::tempDirectory), "Korvanel-");

    if (plan.tempFolder == juce::File())
        return refuse ("Could not create the temporary folder.");

    auto stream = std::make_unique<juce::FileOutputStream> (plan.audioFile(), 32768);

    if (stream->failedToOpen())
    {
        stream.reset();
        return abandonPreparation ("Could not create the WAV file.");
    }

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));

    if (writer == nullptr)
    {
        stream.reset();
        return abandonPreparation ("WAV writer failed.");
    }

    stream.release(); // the writer owns it now

    auto threaded = std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer.release(), writerThread, writerBufferSamples);
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> previous;

    {
        const juce::SpinLock::ScopedLockType lock (writerLock);
        previous = std::move (threadedWriter);
        threadedWriter = std::move (threaded);
    }

    previous.reset();

    captureRate.store (sampleRate);
    dropout.store (false);
    capturedSamples.store (0);
    recording.store (false);
    busy.store (true);
    setStatusMessage ("Video recording prepared");
    return true;
}

bool VideoExporter::refuse (const juce::String& text)
{
    setStatusMessage (text);
    return false;
}

bool VideoExporter::abandonPreparation (const juce::String& text)
{
    setStatusMessage (text);
    plan.tempFolder.deleteRecursively();
    return false;
}

void VideoExporter::captureStarted()
{
    // Only a prepared export whose recording has not been stopped can be armed.
    if (busy.load() && ! failed.load() && ! cancelling.load() && ! finishing.load() && ! captureStopped.load())
    {
        recording.store (true);
        setStatusMessage ("Recording - keep the plugin window open and visible");
    }
}

//==============================================================================
void VideoExporter::captureAudio (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int numChannels = buffer.getNumChannels();

    if (! recording.load() || numChannels <= 0)
        return;

    if (! writerLock.tryEnter())
    {
        // Stopping and cancelling clear `recording` before they take the lock, so
        // a block that meets their lock arrived after the end of the recording.
        if (recording.load())
            dropout.store (true);

        return;
    }

    // The recording may have been closed between the first test and the lock;
    // then the block is not part of it and is not counted.
    if (recording.load() && threadedWriter != nullptr)
    {
        const int numSamples = buffer.getNumSamples();
        const float* channels[2] = { buffer.getReadPointer (0), buffer.getReadPointer (juce::jmin (numChannels - 1, 1)) };

        if (! threadedWriter->write (channels, numSamples))
            dropout.store (true);

        capturedSamples.fetch_add (numSamples);
    }

    writerLock.exit();
}

void VideoExporter::closeWriter()
{
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> closing;

    {
        const juce::SpinLock::ScopedLockType lock (writerLock);
        closing = std::move (threadedWriter);
    }

    // Draining the buffer and completing the file happen outside the lock, so
    // the audio thread never meets it taken for long.
    closing.reset();
}

double VideoExporter::stopCapture()
{
    if (! busy.load() || failed.load())
        return -1.0;

    recording.store (false);
    captureStopped.store (true);
    closeWriter();

    const auto samples = capturedSamples.load();

    if (dropout.load() || samples <= 0 || ! recordedAudioIsComplete (samples))
    {
        setStatusMessage (discardedText);
        failed.store (true);
        busy.store (false);
        plan.tempFolder.deleteRecursively();
        return -1.0;
    }

    setStatusMessage ("Recording finished - rendering video ...");
    return (double) samples / captureRate.load();
}

bool VideoExporter::recordedAudioIsComplete (juce::int64 samples) const
{
    // The writer thread drops disk errors silently: the closed file must hold
    // every sample that was captured.
    const auto file = plan.audioFile();
    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (stream->failedToOpen())
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    return reader != nullptr
        && reader->numChannels == 2
        && reader->lengthInSamples == samples
        && file.getSize() >= samples * wavBytesPerFrame + 44;
}

//==============================================================================
void VideoExporter::cancel (const juce::String& message, bool force)
{
    if (finishing.load() && ! force)
        return;

    const bool wasBusy = busy.load();
    cancelling.store (true);
    recording.store (false);
    closeWriter();
    segmentStream.reset();
    killRunningEncoder();
    encodePool.removeAllJobs (8000);
    queuedJobs.store (0);
    currentSegment = -1;

    if (wasBusy)
    {
        if (plan.tempFolder != juce::File() && plan.tempFolder.exists())
            plan.tempFolder.deleteRecursively();

        setStatusMessage (message.isNotEmpty() ? message : juce::String ("Export cancelled."));
        busy.store (false);
    }
}

void VideoExporter::fail (const juce::String& text)
{
    {
        // Set under the text's lock, so an encode step that checked for a
        // failure just before cannot put its progress text over this one.
        const std::lock_guard<std::mutex> lock (statusLock);
        failed.store (true);
        statusMessage = text + " | Temp: " + plan.tempFolder.getFullPathName();
    }

    busy.store (false);

    // A failure found on the message thread must not leave an encoder of the
    // same export running.
    killRunningEncoder();
}

void VideoExporter::killRunningEncoder()
{
    const std::lock_guard<std::mutex> lock (processLock);

    if (runningProcess != nullptr)
        runningProcess->kill();
}

juce::String VideoExporter::getStatusMessage() const
{
    const std::lock_guard<std::mutex> lock (statusLock);
    return statusMessage;
}

void VideoExporter::setStatusMessage (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (statusLock);
    statusMessage = text;
}

void VideoExporter::setProgressMessage (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (statusLock);

    if (! failed.load() && ! cancelling.load())
        statusMessage = text;
}

void VideoExporter::addStatusTo (juce::DynamicObject& host) const
{
    host.setProperty ("exportBusy", busy.load());
    host.setProperty ("exportMessage", getStatusMessage());
    host.setProperty ("captureSamples", (double) capturedSamples.load());
    host.setProperty ("captureRate", captureRate.load());
    host.setProperty ("exportQueued", queuedJobs.load());
}

bool VideoExporter::isUsableEncoder (const juce::File& file)
{
    return EncoderProcess::isExecutableFile (file);
}

} // namespace korvanel
