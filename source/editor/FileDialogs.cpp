/*
 * Runs the editor's file dialogs and acts on what the user picks: media for a slot, audio for the
 * player, the encoder's location and the export target. Each command fills in a request and hands
 * it to `openFileDialog`, which returns at once; the choice arrives later in a `handle...Chosen`
 * method. Because time passes in between, those methods check the chosen file themselves. The
 * encoder's path is kept in a small text file in the data folder, which `getFFmpegFile` reads
 * afresh on each call.
 */
#include "KorvanelEditor.h"

#include "../processor/KorvanelProcessor.h"

namespace korvanel
{

namespace
{
const char* const encoderLocationFileName = "ffmpeg-path.txt";
} // namespace

//==============================================================================
void KorvanelEditor::openFileDialog (const FileDialogRequest& request, DialogCallback onChosen)
{
    // Replacing the chooser closes a dialog that is still open, without its
    // callback: only the newest dialog ever reports.
    fileChooser = std::make_unique<juce::FileChooser> (request.title, request.start, request.patterns, true, false, nullptr);

    if (request.folderToCreate != juce::File())
        request.folderToCreate.createDirectory();

    // The number ties an answer to its dialog: if dialog 4 is opened while 3 is still pending, a
    // late answer from 3 no longer matches `dialogSerial` and is dropped.
    const int serial = ++dialogSerial;

    // The editor can be destroyed while a dialog is open, so the callback holds a safe pointer,
    // which turns null then, instead of a bare `this`.
    auto deliver = [safeEditor = juce::Component::SafePointer<KorvanelEditor> (this), serial, onChosen] (const juce::File& result)
    {
        auto* editor = safeEditor.getComponent();

        if (editor != nullptr && editor->dialogSerial == serial)
            onChosen (*editor, result);
    };

    // A launcher that has been set takes the place of the native dialog, but its answer passes
    // through the same `deliver` checks.
    if (dialogLauncher)
    {
        dialogLauncher (request, std::move (deliver));
        return;
    }

    const int launchFlags = request.save ? (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::warnAboutOverwriting)
                                   : (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);

    fileChooser->launchAsync (launchFlags, [deliver] (const juce::FileChooser& chooser) { deliver (chooser.getResult()); });
}

// The dialog's own overwrite warning covers the name the user entered, not one changed afterwards.
// Entering "clip.mov" gives the target "clip.mp4"; if that file exists, the user has not yet
// agreed to replace it.
bool KorvanelEditor::mustAskAboutReplacing (const juce::File& chosen, const juce::File& target)
{
    return target != chosen && target.exists();
}

//==============================================================================
void KorvanelEditor::mediaChoose (const juce::var& command)
{
    const auto slot = command["slot"].toString();
    FileDialogRequest request;

    if (slot == "model")
    {
        request.title = "Choose a 3D model";
        request.patterns = "*.glb;*.gltf;*.obj;*.stl;*.ply";
    }
    else if (slot == "logo")
    {
        request.title = "Choose a logo image";
        request.patterns = "*.png;*.jpg;*.jpeg;*.webp;*.gif;*.bmp";
    }
    else
    {
        // Any slot other than "model" and "logo" gets the background filter, yet its name is still
        // passed on unchanged with the chosen file.
        request.title = "Choose a background image or video";
        request.patterns = "*.jpg;*.jpeg;*.png;*.webp;*.gif;*.bmp;*.mp4;*.webm;*.mkv;*.mov;*.m4v;*.avif";
    }

    juce::String lastFolder;

    {
        // The folder is copied under the lock, which is released before the dialog opens.
        const juce::ScopedLock lock (processor.mediaLock);
        lastFolder = processor.lastMediaFolder;
    }

    request.start = lastFolder.isNotEmpty() ? juce::File (lastFolder)
                                            : juce::File::getSpecialLocation (juce::File::userPicturesDirectory);

    openFileDialog (request, [slot] (KorvanelEditor& editor, const juce::File& file) { editor.handleMediaFileChosen (slot, file); });
}

void KorvanelEditor::handleMediaFileChosen (const juce::String& slot, const juce::File& file)
{
    // A cancelled dialog delivers an empty file, which fails this test too, so the slot keeps what
    // it had.
    if (! file.existsAsFile())
        return;

    processor.loadMediaFileAsync (slot, file);
}

void KorvanelEditor::loadAudio (const juce::var&)
{
    if (! processor.isStandalone() || processor.exporter.busy.load())
        return;

    openFileDialog ({ "Choose an audio file",
                      juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                      "*.mp3;*.wav;*.flac;*.ogg;*.m4a;*.aac;*.wma;*.aif;*.aiff",
                      false },
                    [] (KorvanelEditor& editor, const juce::File& file) { editor.handleAudioFileChosen (file); });
}

void KorvanelEditor::handleAudioFileChosen (const juce::File& file)
{
    if (file.existsAsFile())
        processor.loadPlayerFile (file);
}

void KorvanelEditor::audioToggle (const juce::var&)
{
    if (processor.isStandalone())
        processor.togglePlayerPlayback();
}

void KorvanelEditor::audioSeek (const juce::var& command)
{
    if (processor.isStandalone() && ! processor.exporter.busy.load())
        processor.seekPlayer ((double) command["fraction"]);
}

//==============================================================================
void KorvanelEditor::chooseFFmpeg (const juce::var&)
{
    // Debian's encoder has no ".exe"; both names are offered.
    openFileDialog ({ "Choose ffmpeg.exe", juce::File(), "ffmpeg.exe;ffmpeg", false },
                    [] (KorvanelEditor& editor, const juce::File& file) { editor.handleFFmpegChosen (file); });
}

void KorvanelEditor::handleFFmpegChosen (const juce::File& file)
{
    // An unusable choice, or a cancelled dialog, leaves the stored path as it was.
    if (! VideoExporter::isUsableEncoder (file))
        return;

    processor.dataFolder.createDirectory();
    processor.dataFolder.getChildFile (encoderLocationFileName).replaceWithText (file.getFullPathName(), false, false, "\r\n");
}

juce::File KorvanelEditor::getFFmpegFile() const
{
    // A missing file reads as empty text, so having no stored encoder ends in the empty result
    // below. Trimming removes stray spaces and line ends around the path.
    const auto text = processor.dataFolder.getChildFile (encoderLocationFileName).loadFileAsString().trim();

    // Only a full path names the encoder: a relative one would depend on the
    // working directory, which the file dialogs change.
    if (text.isEmpty() || ! juce::File::isAbsolutePath (text))
        return {};

    return juce::File (text);
}

//==============================================================================
void KorvanelEditor::openExportDialog (const juce::File& start, int width, int height, int fps, int syncMs)
{
    openFileDialog ({ "Save MP4", start, "*.mp4", true },
                    [width, height, fps, syncMs] (KorvanelEditor& editor, const juce::File& file)
                    { editor.handleExportFileChosen (file, width, height, fps, syncMs); });
}

void KorvanelEditor::handleExportFileChosen (const juce::File& file, int width, int height, int fps, int syncMs)
{
    if (file == juce::File())
        return;

    const auto target = file.withFileExtension ("mp4");

    if (mustAskAboutReplacing (file, target))
    {
        // The dialog opens again on the corrected name, so its overwrite warning now applies to
        // the real target. Accepting "clip.mp4" there makes `file` and `target` equal, and the
        // export goes ahead; another name with a wrong extension goes through the same check
        // again.
        openExportDialog (target, width, height, fps, syncMs);
        return;
    }

    auto& exporter = processor.exporter;

    // The encoder path and the sample rate are read now, not when the dialog opened, since either
    // may have changed while it was up.
    if (exporter.prepare (target, getFFmpegFile(), width, height, fps, processor.sampleRate.load(), syncMs))
    {
        auto* ready = new juce::DynamicObject();
        ready->setProperty ("fps", fps);
        sendEvent ("exportReady", juce::var (ready));
    }
    else
    {
        sendEvent ("notice", exporter.getStatusMessage());
    }
}

} // namespace korvanel
