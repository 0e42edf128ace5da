#include "KorvanelEditor.h"

#include "../processor/KorvanelProcessor.h"

namespace korvanel
{

namespace
{
// The entries of a drag that are files on this machine: a drag source may
// also offer addresses, text or folders, which are nothing to show.
juce::StringArray localFiles (const juce::StringArray& entries)
{
    juce::StringArray files;

    for (const auto& entry : entries)
        if (juce::File::isAbsolutePath (entry) && ! entry.startsWithChar ('~') && juce::File (entry).existsAsFile())
            files.add (entry);

    return files;
}
} // namespace

// Every drag of files is taken while the page can hear of it: the page
// decides what a drop means, and says so for files it cannot use.
bool KorvanelEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return isPageLoaded() && ! localFiles (files).isEmpty();
}

void KorvanelEditor::fileDragEnter (const juce::StringArray& files, int, int)
{
    // A new drag: what an earlier drop offered can no longer be taken.
    droppedFiles.clear();
    sendFileDrag ("enter", localFiles (files));
}

void KorvanelEditor::fileDragExit (const juce::StringArray& files)
{
    sendFileDrag ("leave", localFiles (files));
}

void KorvanelEditor::filesDropped (const juce::StringArray& files, int, int)
{
    droppedFiles = localFiles (files);
    sendFileDrag ("drop", droppedFiles);
}

// The page sees each file's name and the type its extension stands for, as a
// browser shows a dropped file; never its folder.
void KorvanelEditor::sendFileDrag (const juce::String& phase, const juce::StringArray& files)
{
    juce::Array<juce::var> list;

    for (const auto& path : files)
    {
        const juce::File file (path);
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("name", file.getFileName());
        const auto mime = KorvanelProcessor::mimeTypeForFile (file.getFileExtension());
        entry->setProperty ("type", mime == "application/octet-stream" ? juce::String() : mime);
        list.add (juce::var (entry));
    }

    auto* payload = new juce::DynamicObject();
    payload->setProperty ("phase", phase);
    payload->setProperty ("files", list);
    sendEvent ("fileDrag", juce::var (payload));
}

// The page took file `index` of the last drop as the background. Only a
// picture or video of that drop is read, and only once.
void KorvanelEditor::mediaDrop (const juce::var& command)
{
    const auto& index = command["index"];

    if (! (index.isInt() || index.isInt64() || index.isDouble()))
        return;

    const auto position = (double) index;

    if (position < 0.0 || position >= (double) droppedFiles.size() || position != std::floor (position))
        return;

    const auto path = droppedFiles[(int) position];
    droppedFiles.clear();

    if (KorvanelProcessor::isLoadableMediaPath (mediaSlotIndex ("bg"), path))
        handleMediaFileChosen ("bg", juce::File (path));
}

} // namespace korvanel
