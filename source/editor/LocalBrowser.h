#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvanel
{

// The editor's web view.
class LocalBrowser : public juce::Component
{
public:
    bool pageLoaded = false;
};

} // namespace korvanel
