#pragma once

#include "../processor/JobPool.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace korvanel
{

class EncoderProcess;

// Turns one recording into an MP4 file: prepares a private temporary folder,
// records the processed audio to a WAV file on the audio thread, writes the
// page's JPEG segments to files, encodes each on its own one-thread pool with
// the external encoder and finally joins picture and sound into the chosen file.
// Every refusal and failure reaches the user only as the status text.
class VideoExporter
{
public:
    static constexpr int maxChunkCharacters = 8388608;
    static constexpr int writerBufferSamples = 262144;

    VideoExporter();
    ~VideoExporter();

    // Message thread. A false result leaves its reason as the status text.
    bool prepare (const juce::File& output, const juce::File& encoder, int width, int height,
                  int fps, double sampleRate, int syncMs);

    // Message thread: arms the recording of a prepared export; otherwise nothing.
    void captureStarted();

    // Audio thread, every block. Never waits: a block that cannot be recorded
    // marks a dropout.
    void captureAudio (const juce::AudioBuffer<float>& buffer) noexcept;

    // Message thread: closes the WAV file; the recorded seconds, or -1 when there
    // is no export or the recording was discarded.
    double stopCapture();

    // Message thread: the frame transfer (base64 JPEG chunks, then the segment's
    // totals) and the request for the final MP4.
    bool writeVideoChunk (int segment, const juce::String& base64Text);
    bool endSegment (int segment, int frames, juce::int64 bytes);
    bool finish (int segments, int frames);

    // An empty message reports "Export cancelled.". Unless forced, a cancel
    // leaves the final MP4 step running to its end.
    void cancel (const juce::String& message, bool force);

    juce::String getStatusMessage() const;
    void setStatusMessage (const juce::String& text);
    // Progress from the encode thread never replaces a failure or a cancel.
    void setProgressMessage (const juce::String& text);

    // Ends the export as failed, keeping its temporary folder, whose path ends
    // the status text.
    void fail (const juce::String& text);

    juce::File getSegmentFile (int segment, const juce::String& extension) const;
    juce::File getTempFolder() const { return plan.tempFolder; }
    juce::File getOutputFile() const { return plan.outputFile; }
    int getSyncMs() const noexcept { return plan.syncMs; }

    // The export fields of the `host` telemetry object, in their order.
    void addStatusTo (juce::DynamicObject& host) const;

    // An encoder can only be an existing regular file this user may execute.
    static bool isUsableEncoder (const juce::File& file);

    std::atomic<bool> recording { false };
    std::atomic<bool> busy { false };
    std::atomic<bool> dropout { false };
    std::atomic<bool> failed { false };
    std::atomic<bool> cancelling { false };
    std::atomic<bool> finishing { false };
    std::atomic<juce::int64> capturedSamples { 0 };
    std::atomic<double> captureRate { 48000.0 };
    std::atomic<int> queuedJobs { 0 };

private:
    // What the jobs of one export work on. Each job keeps its own copy, so a job
    // never sees the files of a later export.
    struct Plan
    {
        juce::File tempFolder, outputFile, encoderFile;
        int width = 1920, height = 1080, fps = 60, syncMs = 0;

        juce::File segmentFile (int segment, const juce::String& extension) const;
        juce::File audioFile() const { return tempFolder.getChildFile ("audio.wav"); }
        juce::File videoFile() const { return tempFolder.getChildFile ("video.h264"); }
        juce::File partialFile() const;
    };

    bool refuse (const juce::String& text);
    bool abandonPreparation (const juce::String& text);
    void closeWriter();
    bool recordedAudioIsComplete (juce::int64 samples) const;
    void killRunningEncoder();
    bool transferAllowed() const;

    bool runEncoder (const juce::StringArray& arguments, juce::String& output);
    void encodeSegment (const Plan& job, int segment);
    void createMp4 (const Plan& job, int frames);

    juce::TimeSliceThread writerThread { "Korvanel WAV writer" };
    juce::SpinLock writerLock;
    std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> threadedWriter;
    std::unique_ptr<juce::FileOutputStream> segmentStream;

    // Set once stopCapture has closed the recording: no later captureStarted can
    // arm it again, and only from then on do frames arrive.
    std::atomic<bool> captureStopped { false };

    JobPool encodePool { "Korvanel encoder" };
    mutable std::mutex statusLock;
    std::mutex processLock;
    juce::String statusMessage;
    EncoderProcess* runningProcess = nullptr;

    Plan plan;

    int currentSegment = -1;
    int nextSegment = 0;
    juce::uint64 segmentBytes = 0;
    int totalFrames = 0;
    std::vector<uint8_t> chunkBytes;

    JUCE_DECLARE_NON_COPYABLE (VideoExporter)
};

} // namespace korvanel
