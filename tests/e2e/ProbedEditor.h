#pragma once

// The editor as a host would open it, but with the web view hosted by the
// test: the page it shows carries the probe script (media-probe.js), which
// puts files into the page's file inputs the way a user's choice does and
// reports what the page shows. The processor, the editor's command handler,
// timer and restore handshake, the resource routes, the helper program and
// WebKitGTK are the real ones. The helper is the built one
// (KORVANEL_MEDIA_E2E_HELPER); it must not lie beside the program, or the
// editor would open a web view of its own.

#include "editor/KorvanelEditor.h"
#include "editor/LocalBrowser.h"
#include "editor/ResourceProvider.h"
#include "processor/KorvanelProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace korvanel::testing
{

// The built page with the probe scripts added before the end of its body.
inline std::optional<korvanel::WebBrowserComponent::Resource> probedPage (korvanel::KorvanelProcessor& processor)
{
    auto page = korvanel::provideResource (processor, "/index.html");

    if (! page)
        return page;

    // The built page may be served in place (shared bytes) or as a copy.
    const auto html = juce::String::fromUTF8 (reinterpret_cast<const char*> (page->getData()), (int) page->getSize());
    const auto probe = "<script>" + juce::File (KORVANEL_TEXTURE_SAMPLE_JS).loadFileAsString() + "</script><script>"
                     + juce::File (KORVANEL_MEDIA_PROBE_JS).loadFileAsString() + "</script>";
    const auto at = html.lastIndexOf ("</body>");
    const auto text = (at < 0 ? html + probe : html.substring (0, at) + probe + html.substring (at)).toStdString();
    const auto* first = reinterpret_cast<const std::byte*> (text.data());
    return korvanel::WebBrowserComponent::Resource { std::vector<std::byte> (first, first + text.size()), page->mimeType };
}

// What the editor would be for a host: the editor (without a web view of its
// own) and the test's web view showing the probed page, in one window.
struct ProbedEditor
{
    explicit ProbedEditor (korvanel::KorvanelProcessor& processorIn)
        : processor (processorIn)
    {
        editor = dynamic_cast<korvanel::KorvanelEditor*> (processor.createEditorIfNeeded());
        auto& owner = processor;

        const auto options = korvanel::LocalBrowser::Options {}
            .withNativeIntegrationEnabled()
            .withWinWebView2Options (korvanel::LocalBrowser::Options::WinWebView2 {}.withUserDataFolder (processor.dataFolder.getChildFile ("WebView2")))
            .withHelperProgram (juce::File (KORVANEL_MEDIA_E2E_HELPER))
            .withResourceProvider ([&owner] (const juce::String& path)
            {
                return path == "/" || path == "/index.html" ? probedPage (owner) : korvanel::provideResource (owner, path);
            })
            .withEventListener ("command", [this] (const juce::var& command)
            {
                if (command["type"].toString() == "probeReport")
                {
                    if ((int) command["serial"] == serial)
                        lastReport = command;

                    return;
                }

                const auto arrived = juce::Time::getMillisecondCounterHiRes();

                if (editor != nullptr)
                    editor->handleCommand (command);

                if (onCommand)
                    onCommand (command, arrived, juce::Time::getMillisecondCounterHiRes());
            });

        browser = std::make_unique<korvanel::LocalBrowser> (options);
        editor->setEventSink ([this] (const juce::String& name, const juce::var& value) { sendToPage (name, value); });

        window = std::make_unique<juce::DocumentWindow> ("Korvanel", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (false);
        window->setTitleBarHeight (0);
        window->setContentNonOwned (browser.get(), false);
        window->setBounds (0, 0, 1280, 820);
        window->setVisible (true);
        browser->goToURL (korvanel::LocalBrowser::getResourceProviderRoot());
    }

    ~ProbedEditor()
    {
        window = nullptr;
        browser = nullptr;
        processor.editorBeingDeleted (editor);
        delete editor;
    }

    void sendToPage (const juce::String& name, const juce::var& value)
    {
        if (browser != nullptr && browser->pageLoaded)
            browser->emitEventIfBrowserIsVisible (name, value);
    }

    // Asks the page for a report every half second; true once the report
    // answering the latest request satisfies `good`.
    bool reported (const std::function<bool (const juce::var&)>& good)
    {
        if (lastReport.isObject() && (int) lastReport["serial"] == serial && good (lastReport))
            return true;

        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (now - lastAskMs >= 500.0)
        {
            lastAskMs = now;
            auto* request = new juce::DynamicObject();
            request->setProperty ("serial", ++serial);
            sendToPage ("probeReport", juce::var (request));
        }

        return false;
    }

    // Puts a file into the page's file input `input` as a user's choice does:
    // `choice` carries its name, type and bytes (base64 `data`), and for
    // "probeChoosePadded" the size to pad an MP4 to. True when the page was
    // there to take it.
    bool choose (const juce::String& event, const juce::String& input, const juce::String& name, const juce::String& type,
                 const juce::MemoryBlock& bytes, juce::int64 paddedSize = 0)
    {
        auto* choice = new juce::DynamicObject();
        choice->setProperty ("input", input);
        choice->setProperty ("name", name);
        choice->setProperty ("type", type);
        choice->setProperty ("data", juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));

        if (paddedSize > 0)
            choice->setProperty ("size", paddedSize);

        sendToPage (event, juce::var (choice));
        return browser->pageLoaded;
    }

    // Told of every page command with the times (milliseconds) it arrived and
    // was handled, answers included.
    std::function<void (const juce::var& command, double arrivedMs, double handledMs)> onCommand;

    korvanel::KorvanelProcessor& processor;
    korvanel::KorvanelEditor* editor = nullptr;
    std::unique_ptr<korvanel::LocalBrowser> browser;
    std::unique_ptr<juce::DocumentWindow> window;
    juce::var lastReport;
    int serial = 0;
    double lastAskMs = 0.0;
};

} // namespace korvanel::testing
