#pragma once

#include "WebBrowserComponent.h"

namespace korvanel
{

// The editor's web view. It lets the page navigate only within the resource
// root (and to "about:blank"), never opens a new window, and remembers whether
// the page shown is one of the root's, which is what decides whether the
// editor's events reach it.
class LocalBrowser : public WebBrowserComponent
{
public:
    using WebBrowserComponent::WebBrowserComponent;
    ~LocalBrowser() override = default;

    bool pageAboutToLoad (const juce::String& newURL) override;
    void pageFinishedLoading (const juce::String& url) override;
    void newWindowAttemptingToLoad (const juce::String& newURL) override;
    void pageProcessTerminated (bool crashed) override;

    // True while the last finished load was a URL under the resource root.
    bool pageLoaded = false;
};

} // namespace korvanel
