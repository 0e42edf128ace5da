#include "TestDialogAnswers.h"

namespace korvanel
{

#if KORVANEL_TEST_HOOKS

KorvanelEditor::FileDialogLauncher makeTestDialogLauncher()
{
    const auto answers = juce::SystemStats::getEnvironmentVariable ("KORVANEL_TEST_DIALOG_ANSWERS", {});

    if (answers.isEmpty() || ! juce::File::isAbsolutePath (answers))
        return {};

    return [answerFile = juce::File (answers)] (const KorvanelEditor::FileDialogRequest& request,
                                                std::function<void (const juce::File&)> deliver)
    {
        juce::File chosen;

        for (const auto& line : juce::StringArray::fromLines (answerFile.loadFileAsString()))
        {
            const auto path = line.fromFirstOccurrenceOf ("=", false, false).trim();

            if (line.upToFirstOccurrenceOf ("=", false, false) == request.title && juce::File::isAbsolutePath (path))
            {
                chosen = juce::File (path);
                break;
            }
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
