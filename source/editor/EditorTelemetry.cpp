#include "KorvanelEditor.h"

#include "../processor/KorvanelProcessor.h"

namespace korvanel
{

void KorvanelEditor::timerCallback()
{
}

} // namespace korvanel
