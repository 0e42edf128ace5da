/*
 * Builds the editor window around a web view, or around a text label where the view's options are
 * not supported. Page requests are answered from the processor, page commands go to the editor's
 * handler, and events travel back through one gate that drops them unless a page is ready. The
 * browser pointer stays null in the label case, so later code tests it before use.
 */
#include "KorvanelEditor.h"

#include "../processor/KorvanelProcessor.h"
#include "LocalBrowser.h"
#include "ResourceProvider.h"
#include "TestDialogAnswers.h"

namespace korvanel
{

KorvanelEditor::KorvanelEditor (KorvanelProcessor& owner)
    : juce::AudioProcessorEditor (owner), processor (owner)
{
    // The resource callback captures the processor alone, so it holds no pointer to the editor.
    auto& processorRef = processor;

    const auto options = LocalBrowser::Options {}
        .withBackend (LocalBrowser::Options::Backend::webview2)
        .withWinWebView2Options (LocalBrowser::Options::WinWebView2 {}
                                     .withUserDataFolder (processor.dataFolder.getChildFile ("WebView2"))
                                     .withStatusBarDisabled())
        .withNativeIntegrationEnabled()
        .withResourceProvider ([&processorRef] (const juce::String& path) { return provideResource (processorRef, path); })
        .withEventListener ("command", [this] (const juce::var& value) { handleCommand (value); });

    if (LocalBrowser::areOptionsSupported (options))
    {
        browser = std::make_unique<LocalBrowser> (options);
        addAndMakeVisible (browser.get());
        browser->goToURL (LocalBrowser::getResourceProviderRoot());
    }
    else
    {
        fallbackLabel.setText ("Microsoft Edge WebView2 Runtime is missing. Install it and reopen the plugin.", juce::dontSendNotification);
        addAndMakeVisible (fallbackLabel);
    }

    if (auto answers = makeTestDialogLauncher())
        setFileDialogLauncher (std::move (answers));

    setResizable (true, true);
    setResizeLimits (880, 620, 2200, 1500);
    // Calls resized() at once, so the browser or label must already exist to be laid out.
    setSize (1280, 820);
    startTimerHz (30);
}

KorvanelEditor::~KorvanelEditor()
{
    endOpenGestures();
    // A tick uses the editor's members, so ticking ends before they are destroyed.
    stopTimer();

    // A recording or frame transfer cannot go on without the page; a final MP4
    // step already under way finishes on its own.
    processor.exporter.cancel ({}, false);
}

void KorvanelEditor::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());

    const auto bounds = getLocalBounds();
    // A 30 pixel margin: 1280 x 820 leaves 1220 x 760, and a width of 50 gives 0, not -10.
    fallbackLabel.setBounds (bounds.getX() + 30, bounds.getY() + 30,
                             juce::jmax (0, bounds.getWidth() - 60), juce::jmax (0, bounds.getHeight() - 60));
}

void KorvanelEditor::sendEvent (const juce::String& name, const juce::var& value)
{
    // A sink replaces the web view entirely, so pageLoaded is not consulted.
    if (eventSink)
    {
        eventSink (name, value);
        return;
    }

    if (browser != nullptr && browser->pageLoaded)
        browser->emitEventIfBrowserIsVisible (name, value);
}

} // namespace korvanel
