#pragma once

#include "ProcessorFixture.h"
#include "editor/KorvanelEditor.h"

#include <memory>
#include <vector>

// An editor without a web view: its events land in `events`, its timer is
// driven by hand and reads `nowMs` as the millisecond counter.
namespace korvanel::testing
{

struct SentEvent
{
    juce::String name;
    juce::var value;
};

struct HeadlessEditor
{
    explicit HeadlessEditor (juce::AudioProcessor::WrapperType type = juce::AudioProcessor::wrapperType_VST3)
        : processor (makeProcessor (type)),
          editor (std::make_unique<KorvanelEditor> (*processor))
    {
        connectPage();
        editor->setClock ([this] { return nowMs; });
    }

    ~HeadlessEditor()
    {
        editor.reset();
    }

    // With a sink the editor counts the page as loaded; without one, as not.
    void connectPage()
    {
        editor->setEventSink ([this] (const juce::String& name, const juce::var& value) { events.push_back ({ name, value }); });
    }

    void disconnectPage() { editor->setEventSink (nullptr); }

    void command (const juce::String& json) { editor->handleCommand (juce::JSON::parse (json)); }

    void tick (double advanceMs = 33.0)
    {
        nowMs += advanceMs;
        editor->timerCallback();
    }

    std::vector<juce::String> names() const
    {
        std::vector<juce::String> result;

        for (const auto& event : events)
            result.push_back (event.name);

        return result;
    }

    // The events other than `host`, which every loaded tick sends.
    std::vector<juce::String> namesBesidesHost() const
    {
        std::vector<juce::String> result;

        for (const auto& event : events)
            if (event.name != "host")
                result.push_back (event.name);

        return result;
    }

    juce::var lastEvent (const juce::String& name) const
    {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->name == name)
                return it->value;

        return {};
    }

    // Appends mono samples to the analysis queue as block processing would.
    void pushAnalysisSamples (const std::vector<float>& samples)
    {
        const auto scope = processor->audioFifo.write ((int) samples.size());
        std::copy_n (samples.data(), scope.blockSize1, processor->fifoBuffer.data() + scope.startIndex1);
        std::copy_n (samples.data() + scope.blockSize1, scope.blockSize2, processor->fifoBuffer.data() + scope.startIndex2);
    }

    std::unique_ptr<KorvanelProcessor> processor;
    std::unique_ptr<KorvanelEditor> editor;
    std::vector<SentEvent> events;
    double nowMs = 1000000.0;
};

} // namespace korvanel::testing
