#pragma once

#include "../export/VideoExporter.h"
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

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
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
    // up to `maxSamples` mono samples in order and returns how many it took. A
    // reset asked for by prepareToPlay is carried out here, on the reader's side,
    // so the queue keeps exactly one reader.
    int readAnalysisSamples (float* destination, int maxSamples);

    // The rate last given to prepareToPlay, or 0 when that was not a usable rate,
    // so that no reader ever divides by zero, a negative number or NaN.
    double getUsableSampleRate() const noexcept;

    // Media slots ("bg", "logo", "model"); each operation takes `mediaLock` itself.
    bool getMediaData (const juce::String& slotName, juce::MemoryBlock& bytes, juce::String& mime) const;

    // The standalone program's file player (message thread); outside the
    // standalone program they do nothing and loading gives false.
    bool loadPlayerFile (const juce::File& file);
    void togglePlayerPlayback();
    void seekPlayer (double fraction);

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
    std::atomic<bool> analysisResetRequested { false };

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

    // Declared ahead of the pools so they are destroyed after the pools have
    // stopped and joined their threads: the pool jobs read them.
    std::atomic<bool> shuttingDown { false };
    juce::String lastMediaFolder;

    juce::ThreadPool updatePool { 1 };
    juce::ThreadPool mediaPool { 1 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvanelProcessor)
};

} // namespace korvanel
