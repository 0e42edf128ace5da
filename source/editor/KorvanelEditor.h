#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include "DefaultBrowserLauncher.h"

#include <array>
#include <functional>
#include <memory>

namespace korvanel
{

class KorvanelProcessor;
class LocalBrowser;

// The plug-in's editor window: hosts the page in the web view, answers the page's
// commands and streams the telemetry thirty times a second. Everything that must
// outlive the window belongs to the processor.
class KorvanelEditor : public juce::AudioProcessorEditor,
                       public juce::FileDragAndDropTarget,
                       private juce::Timer
{
public:
    using EventSink = std::function<void (const juce::String& name, const juce::var& value)>;

    explicit KorvanelEditor (KorvanelProcessor& owner);
    ~KorvanelEditor() override;

    void resized() override;

    // The one way events reach the page: sent only while the web view shows a
    // page under the resource root that has finished loading, dropped otherwise.
    void sendEvent (const juce::String& name, const juce::var& value);

    // Handles one `command` event from the page.
    void handleCommand (const juce::var& command);

    // Sends events somewhere other than the web view: lets the handler and the
    // timer run without a display.
    void setEventSink (EventSink sink) { eventSink = std::move (sink); }

    // One tick of the 30 Hz timer; public so that headless runs can drive it.
    void timerCallback() override;

private:
    KorvanelProcessor& processor;
    std::unique_ptr<LocalBrowser> browser;
    juce::Label fallbackLabel;
    juce::StringArray openGestures;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::dsp::FFT fft { 13 };
    std::array<float, 8192> analysisRing {};
    std::array<float, 16384> fftData {};
    int ringWritePos = 0;
    int newSampleCount = 0;
    double subLevel = 0.0;
    double kickLevel = 0.0;
    double highLevel = 0.0;
    std::array<float, 48> spectrumBands {};
    int lastStateGeneration = -1;
    bool restorePending = true;
    bool restoreMediaPending = false;
    int restoreMediaSends = 0;
    double lastRestoreSendMs = 0.0;
    double lastRestoreMediaSendMs = 0.0;
    EventSink eventSink;

    //==============================================================================
    // Command handler, telemetry timer and restore handshake.
public:
    using Clock = std::function<double()>;

    // Replaces the high-resolution millisecond counter that the timer reads, so
    // the handshake's timing can be driven step by step.
    void setClock (Clock newClock) { clock = std::move (newClock); }

private:
    bool isPageLoaded() const;
    void sendChunkAck (const juce::var& seq, bool ok);
    void sendParameterSnapshot();
    void handleParameterGesture (const juce::String& id, bool begin);
    void endOpenGestures();
    void resetKickSettings();
    void openProfilePage();
    void armRestore();
    void drainAnalysisQueue();
    void analyseSpectrum (double sampleRate);
    double bandLevel (double lowHz, double highHz, double sampleRate) const;
    void restoreStep (double nowMs);
    juce::var makeHostEvent() const;
    juce::String exportStatusMessage() const;

    Clock clock;
    DefaultBrowserLauncher browserLauncher;

    // Files in and out: the export, player and dialog commands, the encoder's
    // location and the dialogs themselves.
public:
    // Each takes the page command's payload and sends the command's answer
    // (notice, exportReady or captureDone) itself; the two acknowledged ones
    // return their result, which the dispatcher answers with `chunkAck`.
    void beginExport (const juce::var& command);
    void captureStarted (const juce::var& command);
    void stopCapture (const juce::var& command);
    bool videoChunk (const juce::var& command);
    bool segmentEnd (const juce::var& command);
    void finishExport (const juce::var& command);
    void cancelExport (const juce::var& command);
    void chooseFFmpeg (const juce::var& command);
    void mediaChoose (const juce::var& command);
    void loadAudio (const juce::var& command);
    void audioToggle (const juce::var& command);
    void audioSeek (const juce::var& command);
    void savePreset (const juce::var& command);
    void loadPreset (const juce::var& command);

    // Appends the export fields of the `host` event and `ffmpeg`, in their order.
    void addExportStatusTo (juce::DynamicObject& host) const;

    // The encoder program named by "ffmpeg-path.txt" in the data folder, read
    // again on every call; the empty file when none is named.
    juce::File getFFmpegFile() const;

    // What a file dialog shows. A launcher set here stands in for the native
    // dialog (headless runs); it hands the chosen file, or the empty file for a
    // cancelled dialog, to `deliver`.
    struct FileDialogRequest
    {
        juce::String title;
        juce::File start;
        juce::String patterns;
        bool save = false;
        // Created, with its parents, after the dialog is built and before it opens.
        juce::File folderToCreate;
    };

    using FileDialogLauncher = std::function<void (const FileDialogRequest&, std::function<void (const juce::File&)> deliver)>;
    void setFileDialogLauncher (FileDialogLauncher launcher) { dialogLauncher = std::move (launcher); }

private:
    using DialogCallback = std::function<void (KorvanelEditor&, const juce::File&)>;

    void openFileDialog (const FileDialogRequest& request, DialogCallback onChosen);
    void openExportDialog (const juce::File& start, int width, int height, int fps, int syncMs);
    void handleMediaFileChosen (const juce::String& slot, const juce::File& file);
    void handleAudioFileChosen (const juce::File& file);
    void handleFFmpegChosen (const juce::File& file);
    void handleExportFileChosen (const juce::File& file, int width, int height, int fps, int syncMs);
    void handlePresetSaveChosen (const juce::File& file);
    void handlePresetLoadChosen (const juce::File& file);
    juce::File getPresetFolder() const;

    // A save dialog asks about replacing the name as typed. When the file to be
    // written differs from it (an extension was forced on it) and exists, the
    // user has not been asked about that file yet: the caller opens the dialog
    // again on it instead of writing.
    static bool mustAskAboutReplacing (const juce::File& chosen, const juce::File& target);

    FileDialogLauncher dialogLauncher;
    int dialogSerial = 0;

    // Files dragged from other programs. The window, not the web view inside
    // it, is where the desktop delivers a drag (and the web view would not
    // hand a dropped file to the page): the page hears of the drag as
    // `fileDrag` events and answers a drop with `mediaDrop`, naming the
    // dropped file it takes, which is then read from disk as a file chosen
    // in the dialog is.
public:
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void mediaDrop (const juce::var& command);

private:
    void sendFileDrag (const juce::String& phase, const juce::StringArray& files);

    // The files of the last drop: the only ones `mediaDrop` can name.
    juce::StringArray droppedFiles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvanelEditor)
};

} // namespace korvanel
