#pragma once

#include "processor/KorvanelProcessor.h"

#include <memory>
#include <vector>

// Creates processors as the plug-in or the standalone wrapper would, and records
// what a host would see of parameter changes and gestures.
namespace korvanel::testing
{

inline std::unique_ptr<KorvanelProcessor> makeProcessor (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<KorvanelProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

struct HostEventLog : juce::AudioProcessorListener
{
    struct Event
    {
        char type; // 'b' gesture begin, 'e' gesture end, 'c' notified change
        int index;
    };

    std::vector<Event> events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.push_back ({ 'c', index }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ 'b', index }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ 'e', index }); }

    std::string pattern() const
    {
        std::string text;
        for (const auto& event : events)
            text += event.type;
        return text;
    }
};

// The names of an object's properties in their order; none for anything else.
inline juce::StringArray keysOf (const juce::var& value)
{
    juce::StringArray names;

    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            names.add (property.name.toString());

    return names;
}

// Waits until the media pool has run every queued job; false when it has not
// within `timeoutMs`.
inline bool waitForMediaPool (KorvanelProcessor& processor, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (processor.mediaPool.getNumJobs() > 0 && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (2);

    return processor.mediaPool.getNumJobs() == 0;
}

inline float plainValue (KorvanelProcessor& processor, const char* id)
{
    auto* parameter = processor.parameterState.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

} // namespace korvanel::testing
