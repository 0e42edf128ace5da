#include "KorvanelEditor.h"

#include "../parameters/ParameterConversions.h"
#include "../processor/KorvanelProcessor.h"
#include "LocalBrowser.h"

namespace korvanel
{

void KorvanelEditor::timerCallback()
{
    browserLauncher.poll();

    // The flag is consumed whether or not the page can hear about it: a page
    // that misses the notice catches up through `restore`.
    if (processor.mediaChanged.exchange (false) && isPageLoaded())
        sendEvent ("mediaReady", processor.getMediaInfo());

    drainAnalysisQueue();

    if (newSampleCount >= 1024)
    {
        // Without a usable rate no bin can be placed: keep the last values and
        // the count, so the analysis runs as soon as a rate is known.
        if (const auto rate = processor.getUsableSampleRate(); rate > 0.0)
            analyseSpectrum (rate);
    }

    if (! isPageLoaded())
        return;

    // Each media notice is handed out once, so it is taken only when the page
    // can show it.
    for (const auto& text : processor.takeMediaNotices())
        sendEvent ("notice", text);

    restoreStep (clock ? clock() : juce::Time::getMillisecondCounterHiRes());
    sendEvent ("host", makeHostEvent());
}

bool KorvanelEditor::isPageLoaded() const
{
    return eventSink != nullptr || (browser != nullptr && browser->pageLoaded);
}

juce::var KorvanelEditor::makeHostEvent() const
{
    auto info = processor.getHostInfo();
    auto* object = info.getDynamicObject();

    if (object == nullptr)
    {
        object = new juce::DynamicObject();
        info = juce::var (object);
    }

    object->setProperty ("parameters", parametersToVar (processor.parameterState));
    object->setProperty ("sub", subLevel);

    juce::Array<juce::var> spectrum;
    spectrum.ensureStorageAllocated ((int) spectrumBands.size());

    for (const auto band : spectrumBands)
        spectrum.add ((double) band);

    object->setProperty ("spectrum", std::move (spectrum));
    object->setProperty ("kick", kickLevel);
    object->setProperty ("high", highLevel);

    addExportStatusTo (*object);

    return info;
}

} // namespace korvanel
