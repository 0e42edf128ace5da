#include "KorvanelEditor.h"

#include "../processor/KorvanelProcessor.h"
#include "LocalBrowser.h"

namespace korvanel
{

void KorvanelEditor::handleCommand (const juce::var&)
{
}

} // namespace korvanel
