#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvanel
{

class KorvanelProcessor;

class KorvanelEditor : public juce::AudioProcessorEditor,
                       private juce::Timer
{
public:
    explicit KorvanelEditor (KorvanelProcessor& owner);
    ~KorvanelEditor() override;

    void resized() override;

private:
    void timerCallback() override;

    KorvanelProcessor& processor;
    juce::Label fallbackLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvanelEditor)
};

} // namespace korvanel
