/*
 * Answers a file dialog from the lines of a text file instead of a window: the launcher counts
 * openings by title, picks the matching path and delivers it through the message queue.
 */
#include "TestDialogAnswers.h"

#include <map>
#include <memory>

namespace korvanel
{

#if KORVANEL_TEST_HOOKS

KorvanelEditor::FileDialogLauncher makeTestDialogLauncher()
{
    const auto answers = juce::SystemStats::getEnvironmentVariable ("KORVANEL_TEST_DIALOG_ANSWERS", {});

    if (answers.isEmpty() || ! juce::File::isAbsolutePath (answers))
        return {};

    // Held by a shared pointer so that copies of the launcher go on with one count.
    auto opened = std::make_shared<std::map<juce::String, int>>();

    return [answerFile = juce::File (answers), opened] (const KorvanelEditor::FileDialogRequest& request,
                                                         std::function<void (const juce::File&)> deliver)
    {
        const auto turn = (*opened)[request.title]++;
        juce::File chosen;
        int line = 0;

        for (const auto& text : juce::StringArray::fromLines (answerFile.loadFileAsString()))
        {
            const auto path = text.fromFirstOccurrenceOf ("=", false, false).trim();

            // The counter moves only on a matching line with an absolute path. On the third
            // opening (turn 2) with two such lines, 0 and 1 both pass and the second stays chosen.
            if (text.upToFirstOccurrenceOf ("=", false, false) == request.title && juce::File::isAbsolutePath (path)
                && line++ <= turn)
                chosen = juce::File (path);
        }

        // Answered after the command that opened it, as a real dialog is.
        juce::MessageManager::callAsync ([deliver = std::move (deliver), chosen] { deliver (chosen); });
    };
}

#else

KorvanelEditor::FileDialogLauncher makeTestDialogLauncher()
{
    return {};
}

#endif

} // namespace korvanel
