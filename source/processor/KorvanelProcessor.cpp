/*
 * Connects the host's audio callback to the plug-in's shared state. Each block either renders the
 * standalone player or reads the host's play head, then goes to the kick detector, is mixed to
 * mono into the analysis queue and is handed to the exporter. Transport values cross to other
 * threads through atomics, samples through a queue with one writer and one reader. The constructor
 * fills the parameter table that the audio callback reads, and the destructor winds down
 * background work before the members are destroyed.
 */
#include "KorvanelProcessor.h"

#include "../editor/KorvanelEditor.h"
#include "../parameters/ParameterConversions.h"

#include <cmath>

namespace korvanel
{

namespace
{
// Their order is the index passed to getKickSetting, so it has to match the assignments in
// processBlock.
constexpr const char* kickParameterIds[8] = { "kickGate", "kickSensitivity", "kickGapMs", "kickLowHz",
                                              "kickHighHz", "kickAttackMs", "kickReleaseMs", "kickTransient" };

bool isUsableRate (double rate) noexcept
{
    return std::isfinite (rate) && rate > 0.0;
}
} // namespace

KorvanelProcessor::KorvanelProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, "KorvanelParameters", createParameterLayout()),
      dataFolder (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Korvanel"))
{
    dataFolder.createDirectory();

    // Looked up once here, so the audio thread needs no search by name.
    for (size_t i = 0; i < kickParameters.size(); ++i)
        kickParameters[i] = parameterState.getParameter (kickParameterIds[i]);

    if (isStandalone())
    {
        formatManager.registerBasicFormats();
        readerThread.startThread();
    }
}

KorvanelProcessor::~KorvanelProcessor()
{
    // The flag and the stopped request come first so that running jobs can end early; the pools
    // then get up to 6 s each. A job still running after that is waited for without limit when its
    // pool is destroyed.
    shuttingDown.store (true);
    versionRequest.stop();
    mediaPool.removeAllJobs (6000);
    updatePool.removeAllJobs (6000);
    // Detached while the reader thread still runs, because the transport's read-ahead buffer is
    // registered with that thread.
    transport.setSource (nullptr);
    transport.releaseResources();
    readerThread.stopThread (3000);
}

const juce::String KorvanelProcessor::getName() const
{
    return "Korvanel";
}

void KorvanelProcessor::prepareToPlay (double newSampleRate, int maximumBlockSize)
{
    sampleRate.store (newSampleRate);

    if (isStandalone())
        transport.prepareToPlay (maximumBlockSize, newSampleRate);

    // Discarding unread samples is the reader's job: the editor's timer may be
    // reading at this very moment, so it is told how far to skip instead.
    analysisDiscardUntil.store (analysisSamplesWritten.load());
    kickDetector.prepare (newSampleRate);
    lastBlockMs.store (juce::Time::getMillisecondCounterHiRes());
}

void KorvanelProcessor::releaseResources()
{
}

bool KorvanelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();

    if (input != juce::AudioChannelSet::mono() && input != juce::AudioChannelSet::stereo())
        return false;

    // Only mono to mono and stereo to stereo pass, so no channel conversion is needed.
    return layouts.getMainOutputChannelSet() == input;
}

void KorvanelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    lastBlockMs.store (juce::Time::getMillisecondCounterHiRes());

    const int numChannels = buffer.getNumChannels();
    const int numSamples = buffer.getNumSamples();
    bool blockPlaying = false;

    if (isStandalone())
    {
        buffer.clear();
        transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, numSamples));

        if (fileChannels.load() == 1 && numChannels > 1)
            buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

        blockPlaying = transport.isPlaying();
        seconds.store (transport.getCurrentPosition());
        bpmKnown.store (false);
        ppqKnown.store (false);
        playing.store (blockPlaying);
    }
    else
    {
        bool tempoKnown = false;
        bool positionKnown = false;

        // Values the host does not give keep their last number; for tempo and beat position the
        // flags below tell whether this block supplied one. Without a play head the block counts
        // as stopped, which idles the kick detector.
        if (auto* hostPlayHead = getPlayHead())
        {
            if (const auto position = hostPlayHead->getPosition())
            {
                // Values that are not finite numbers count as not given, so the
                // telemetry never carries NaN; so does a tempo of zero or below,
                // which the page would divide its beat length by.
                if (const auto tempo = position->getBpm(); tempo.hasValue() && std::isfinite (*tempo) && *tempo > 0.0)
                {
                    bpm.store (*tempo);
                    tempoKnown = true;
                }

                if (const auto quarterNotes = position->getPpqPosition(); quarterNotes.hasValue() && std::isfinite (*quarterNotes))
                {
                    ppq.store (*quarterNotes);
                    positionKnown = true;
                }

                if (const auto time = position->getTimeInSeconds(); time.hasValue() && std::isfinite (*time))
                    seconds.store (*time);

                blockPlaying = position->getIsPlaying();
            }
        }

        bpmKnown.store (tempoKnown);
        ppqKnown.store (positionKnown);
        playing.store (blockPlaying);
    }

    KickSettings settings;
    settings.gateDb = getKickSetting (0);
    settings.sensitivity = getKickSetting (1);
    settings.gapMs = getKickSetting (2);
    settings.lowHz = getKickSetting (3);
    settings.highHz = getKickSetting (4);
    settings.attackMs = getKickSetting (5);
    settings.releaseMs = getKickSetting (6);
    settings.transient = getKickSetting (7);

    kickDetector.process (buffer.getArrayOfReadPointers(), numChannels, numSamples, blockPlaying, settings);

    if (numChannels > 0)
    {
        // When the queue is full, as when nothing reads it, the rest of the block is left out of
        // the analysis instead of holding up the audio thread.
        const int count = juce::jmin (numSamples, audioFifo.getFreeSpace());
        int start1, size1, start2, size2;
        // The free space can wrap: with the write position at 32700, 512 samples become a run of
        // 68 at the end and 444 from the start.
        audioFifo.prepareToWrite (count, start1, size1, start2, size2);
        const auto channels = buffer.getArrayOfReadPointers();
        const auto divisor = (float) numChannels;

        auto writeRun = [&] (int destinationStart, int size, int sourceStart)
        {
            float* destination = fifoBuffer.data() + destinationStart;

            for (int i = 0; i < size; ++i)
            {
                float sum = 0.0f;

                for (int c = 0; c < numChannels; ++c)
                    sum += channels[c][sourceStart + i];

                destination[i] = sum / divisor;
            }
        };

        writeRun (start1, size1, 0);
        writeRun (start2, size2, size1);
        audioFifo.finishedWrite (size1 + size2);
        // Counts just the samples that were queued, not those left out, so it stays comparable
        // with the reader's own total.
        analysisSamplesWritten.fetch_add ((uint64_t) (size1 + size2), std::memory_order_relaxed);
    }

    exporter.captureAudio (buffer);
}

float KorvanelProcessor::getKickSetting (int index) const
{
    if (index < 0 || index >= (int) kickParameters.size())
        return 0.0f;

    const auto* parameter = kickParameters[(size_t) index];
    // getValue gives the normalised 0 to 1 form, while the detector works in plain units such as
    // Hz and ms.
    return parameter != nullptr ? parameter->convertFrom0to1 (parameter->getValue()) : 0.0f;
}

int KorvanelProcessor::readAnalysisSamples (float* destination, int maxSamples)
{
    const auto discardUntil = analysisDiscardUntil.load();

    if (analysisSamplesRead < discardUntil)
    {
        // With 5000 samples written at the last prepareToPlay and 3000 read, the next 2000 are
        // skipped; newer ones stay queued.
        const auto skip = (int) juce::jmin ((uint64_t) audioFifo.getNumReady(), discardUntil - analysisSamplesRead);
        audioFifo.finishedRead (skip);
        analysisSamplesRead += (uint64_t) skip;
    }

    // The read is finished when this object is destroyed, after both copies, so the writer cannot
    // reuse that space too early.
    const auto scope = audioFifo.read (juce::jmin (maxSamples, audioFifo.getNumReady()));
    analysisSamplesRead += (uint64_t) (scope.blockSize1 + scope.blockSize2);

    if (scope.blockSize1 > 0)
        std::copy_n (fifoBuffer.data() + scope.startIndex1, scope.blockSize1, destination);

    if (scope.blockSize2 > 0)
        std::copy_n (fifoBuffer.data() + scope.startIndex2, scope.blockSize2, destination + scope.blockSize1);

    return scope.blockSize1 + scope.blockSize2;
}

double KorvanelProcessor::getUsableSampleRate() const noexcept
{
    // Loaded once, so the value checked is the value returned even if prepareToPlay changes it in
    // between.
    const auto rate = sampleRate.load();
    return isUsableRate (rate) ? rate : 0.0;
}

juce::AudioProcessorEditor* KorvanelProcessor::createEditor()
{
    return new KorvanelEditor (*this);
}

} // namespace korvanel

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new korvanel::KorvanelProcessor();
}
