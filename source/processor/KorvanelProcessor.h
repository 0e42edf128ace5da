#pragma once

#include "../export/VideoExporter.h"
#include "BoundedHttpGet.h"
#include "JobPool.h"
#include "KickDetector.h"
#include "MediaSlot.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>

namespace korvanel
{

// The plug-in's audio processor and the owner of all native state. The editor
// reaches into these members directly and may come and go at any time, so
// everything here outlives it; the processor never holds a reference to it.
class KorvanelProcessor : public juce::AudioProcessor
{
public:
    static constexpr int analysisQueueSize = 32768;

    KorvanelProcessor();
    ~KorvanelProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // One program, the plug-in's current settings. Hosts list it as the only
    // entry of a factory program list, and a list entry without a name is
    // refused by VST3 validators and shows as a blank line in hosts' menus.
    static constexpr const char* programName = "Default";

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return programName; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // Plain value of one of the eight kick parameters (index in the order of
    // `kickParameters`), or 0 when that parameter is missing.
    float getKickSetting (int index) const;

    // The processor's part of the `host` telemetry object.
    juce::var getHostInfo() const;

    bool isStandalone() const noexcept { return wrapperType == wrapperType_Standalone; }

    // The analysis queue's reader side; only the editor's timer calls this. Takes
    // up to `maxSamples` mono samples in order and returns how many it took.
    // Samples queued before the last prepareToPlay are discarded here, on the
    // reader's side, so the queue keeps exactly one reader.
    int readAnalysisSamples (float* destination, int maxSamples);

    // The rate last given to prepareToPlay, or 0 when that was not a usable rate,
    // so that no reader ever divides by zero, a negative number or NaN.
    double getUsableSampleRate() const noexcept;

    // Media slots ("bg", "logo", "model"); each operation takes `mediaLock` itself.
    bool getMediaData (const juce::String& slotName, juce::MemoryBlock& bytes, juce::String& mime) const;

    // Chunked uploads from the page. The chunk text is strict base64; the
    // announced size and the staged total may not pass 160 MiB.
    bool beginMediaUpload (const juce::String& slotName, const juce::String& mime, const juce::String& name, juce::int64 size);
    bool appendMediaChunk (const juce::String& slotName, const juce::String& base64Text);
    bool finishMediaUpload (const juce::String& slotName);
    void clearMediaSlot (const juce::String& slotName);

    // {bg|logo|model: {rev, mime, name, path, size}} for the slots holding bytes,
    // and {bg|logo|model: full path} for the slots that know their file.
    juce::var getMediaInfo() const;
    juce::var getMediaPaths() const;

    // Short English texts for the page's status line, each handed out once (the
    // editor's timer sends them as `notice`).
    juce::StringArray takeMediaNotices();

    // Reading media files from disk on `mediaPool`.
    bool loadMediaFile (const juce::String& slotName, const juce::File& file);
    void loadMediaFileAsync (const juce::String& slotName, const juce::File& file);
    void reloadMissingMedia();
    void loadMediaFromPaths (const juce::var& paths);
    static juce::String mimeTypeForFile (const juce::String& extension);

    // Whether a path named by a saved state or a preset may be read into the
    // slot: an absolute path whose extension is one of the slot's media types.
    static bool isLoadableMediaPath (int slotIndex, const juce::String& path);

    // The search for an uploaded file on disk. A found path is recorded only
    // while the slot still holds what it held when the search was queued.
    void locateMediaFileAsync (const juce::String& slotName, const juce::String& fileName, juce::int64 size);
    void locateMediaFileIn (const juce::Array<juce::File>& roots, const juce::String& slotName,
                            const juce::String& fileName, juce::int64 size, int expectedRev);
    juce::Array<juce::File> getMediaSearchRoots() const;
    static bool findFileRecursive (const juce::File& folder, const juce::String& fileName, juce::int64 size, int depth,
                                   int& budget, juce::uint32 deadlineMs, const std::atomic<bool>& cancel, juce::File& found);

    // The page settings store (`uiState` under `uiLock`). `setUiState` merges
    // embedded pictures forward when asked to; `replaceUiState` stores a
    // restored object exactly. Both keep their own copy, and `getUiState` hands
    // out one, so no holder ever sees a later change.
    void setUiState (const juce::var& value);
    void replaceUiState (const juce::var& value);
    juce::var getUiState() const;
    void dropEmbeddedMedia (int slotIndex);

    // The payloads of the editor's `restore` and `restoreMedia` events.
    juce::var getRestorePayload() const;
    juce::var getRestoreMediaPayload() const;

    // A `size` field of the page or a saved state as a byte count: -1 when it is
    // not a finite number (so every size check refuses it).
    static juce::int64 toByteCount (const juce::var& value);

    // Per slot, the revision for which the "cannot be saved" notice was queued
    // (guarded by `mediaLock`).
    std::array<int, 3> unsavedNoticeRev { { -1, -1, -1 } };
    juce::StringArray mediaNotices;

    // The version check: `startVersionCheck` (message thread) queues one check
    // on `updatePool` unless one runs; `runVersionCheck` asks the version
    // endpoint and sets `versionLatest` and then `versionStatus`.
    void startVersionCheck();
    void runVersionCheck();

    // The endpoint's address: the KORVANEL_VERSION_BASE_URL environment
    // variable when it holds an http or https address, else the built-in
    // base address, followed by the endpoint's path.
    static juce::String getVersionEndpoint();

    // The standalone program's file player (message thread); outside the
    // standalone program they do nothing and loading gives false.
    bool loadPlayerFile (const juce::File& file);
    void togglePlayerPlayback();
    void seekPlayer (double fraction);

    // Whether an audio device calls block processing: a block, or the
    // preparation for one, within the last half second. Without one the
    // standalone program's player cannot play, and says so.
    bool audioOutputRunning() const;

    //==============================================================================
    std::atomic<bool> mediaChanged { false };
    juce::AudioProcessorValueTreeState parameterState;
    std::atomic<int> stateGeneration { 0 };
    KickDetector kickDetector;
    std::array<juce::RangedAudioParameter*, 8> kickParameters {};
    juce::File dataFolder;
    VideoExporter exporter;

    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<double> bpm { 120.0 };
    std::atomic<double> ppq { 0.0 };
    std::atomic<double> seconds { 0.0 };
    std::atomic<bool> bpmKnown { false };
    std::atomic<bool> ppqKnown { false };
    std::atomic<bool> playing { false };
    std::atomic<double> lastBlockMs { 0.0 };
    juce::AbstractFifo audioFifo { analysisQueueSize };
    std::vector<float> fifoBuffer = std::vector<float> ((size_t) analysisQueueSize, 0.0f);
    // Counts that let the reader discard exactly the samples queued before the
    // last prepareToPlay: the writer is idle while the host prepares.
    std::atomic<uint64_t> analysisSamplesWritten { 0 };
    std::atomic<uint64_t> analysisDiscardUntil { 0 };
    uint64_t analysisSamplesRead = 0;

    juce::AudioFormatManager formatManager;
    juce::TimeSliceThread readerThread { "Korvanel audio reader" };
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    juce::AudioTransportSource transport;
    juce::CriticalSection playerLock;
    juce::String audioName;
    juce::String audioError;
    std::atomic<double> audioLength { 0.0 };
    std::atomic<int> fileChannels { 2 };

    juce::CriticalSection uiLock;
    juce::var uiState;

    std::array<MediaSlot, 3> mediaSlots;
    juce::CriticalSection mediaLock;

    std::atomic<int> versionStatus { 0 };
    juce::CriticalSection versionLock;
    juce::String versionLatest;
    // The check's request, stopped by the destructor so that closing the
    // plug-in never waits for a slow or silent server.
    BoundedHttpGet versionRequest;

    // Declared ahead of the pools so they are destroyed after the pools have
    // stopped and joined their threads: the pool jobs read them.
    std::atomic<bool> shuttingDown { false };
    juce::String lastMediaFolder;

    JobPool updatePool { "Korvanel version check" };
    JobPool mediaPool { "Korvanel media" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvanelProcessor)
};

} // namespace korvanel
