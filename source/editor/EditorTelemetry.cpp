#include "KorvanelEditor.h"

#include "../processor/KorvanelProcessor.h"
#include "LocalBrowser.h"

namespace korvanel
{

void KorvanelEditor::timerCallback()
{
}

} // namespace korvanel
