#include "LocalBrowser.h"

namespace korvanel
{

bool LocalBrowser::pageAboutToLoad (const juce::String& newURL)
{
    return newURL == "about:blank" || newURL.startsWith (getResourceProviderRoot());
}

void LocalBrowser::pageFinishedLoading (const juce::String& url)
{
    pageLoaded = url.startsWith (getResourceProviderRoot());
}

void LocalBrowser::newWindowAttemptingToLoad (const juce::String&)
{
}

// The page is gone until the helper's reload finishes; events sent meanwhile
// would be lost in the new page anyway.
void LocalBrowser::pageProcessTerminated (bool)
{
    pageLoaded = false;
}

} // namespace korvanel
