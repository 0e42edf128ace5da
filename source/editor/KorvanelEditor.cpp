#include "KorvanelEditor.h"

#include "../processor/KorvanelProcessor.h"
#include "LocalBrowser.h"

namespace korvanel
{

// Placeholder until the web view exists: the window shows the fallback text.
KorvanelEditor::KorvanelEditor (KorvanelProcessor& owner)
    : juce::AudioProcessorEditor (owner), processor (owner)
{
    fallbackLabel.setText ("Microsoft Edge WebView2 Runtime is missing. Install it and reopen the plugin.", juce::dontSendNotification);
    addAndMakeVisible (fallbackLabel);
    setResizable (true, true);
    setResizeLimits (880, 620, 2200, 1500);
    setSize (1280, 820);
    startTimerHz (30);
}

KorvanelEditor::~KorvanelEditor()
{
    stopTimer();
}

void KorvanelEditor::resized()
{
    fallbackLabel.setBounds (getLocalBounds().reduced (30));
}

void KorvanelEditor::sendEvent (const juce::String& name, const juce::var& value)
{
    if (eventSink)
        eventSink (name, value);
}

} // namespace korvanel
