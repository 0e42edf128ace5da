#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace korvanel
{

class WebViewConnection;
struct HelperEvent;

// A web view component for the editor: a WebKitGTK page in the helper program
// korvanel-webview, embedded through XEmbed. It serves every URL under
// getResourceProviderRoot() from the resource provider of its options and
// carries events both ways through `window.__JUCE__.backend`.
//
// Threads: a connection (WebViewConnection) talks to the helper over pipes on
// two threads of its own. Resource requests are answered there, from the
// resource provider, and their bodies streamed to the page without ever
// touching the message thread; everything else it receives is handed to the
// message thread in order, where navigation callbacks and event listeners run.
// Destroying the component never waits for the helper: it is told to quit and
// ended in the background (HelperReaper).
class WebBrowserComponent : public juce::Component,
                            private juce::AsyncUpdater
{
public:
    // What the resource provider answers. The body is either `data`, or bytes
    // shared with their owner instead of copied: `sharedOwner` keeps them
    // alive while they are streamed to the page (null for bytes that live as
    // long as the program, such as the resource table's).
    struct Resource
    {
        Resource() = default;
        Resource (std::vector<std::byte> bytes, const juce::String& mime) : data (std::move (bytes)), mimeType (mime) {}

        std::vector<std::byte> data;
        juce::String mimeType;

        std::shared_ptr<const void> sharedOwner;
        const std::byte* sharedData = nullptr;
        size_t sharedSize = 0;

        static Resource shared (std::shared_ptr<const void> owner, const void* bytes, size_t size, const juce::String& mime)
        {
            Resource resource;
            resource.mimeType = mime;
            resource.sharedOwner = std::move (owner);
            resource.sharedData = static_cast<const std::byte*> (bytes);
            resource.sharedSize = size;
            return resource;
        }

        const std::byte* getData() const noexcept { return sharedData != nullptr ? sharedData : data.data(); }
        size_t getSize() const noexcept { return sharedData != nullptr ? sharedSize : data.size(); }
    };

    // Called on the connection's reading thread, never on the message thread:
    // it must be safe to call from there, and quick (hand out a reference to
    // large bodies rather than copying them). It is not called any more once
    // the component's destructor has begun.
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using NativeEventListener = std::function<void (const juce::var& payload)>;

    class Options
    {
    public:
        enum class Backend
        {
            defaultBackend,
            webview2
        };

        // Settings of the page's engine: the data folder holds the helper's
        // profile (local storage, caches; by default the user's
        // Korvanel/WebView2 folder); this engine shows no status bar.
        class WinWebView2
        {
        public:
            WinWebView2 withUserDataFolder (const juce::File& folder) const { auto copy = *this; copy.userDataFolder = folder; return copy; }
            WinWebView2 withStatusBarDisabled() const { auto copy = *this; copy.statusBarDisabled = true; return copy; }

            juce::File getUserDataFolder() const { return userDataFolder; }
            bool getStatusBarDisabled() const { return statusBarDisabled; }

        private:
            juce::File userDataFolder;
            bool statusBarDisabled = false;
        };

        Options withBackend (Backend newBackend) const { auto copy = *this; copy.backend = newBackend; return copy; }
        Options withWinWebView2Options (const WinWebView2& newOptions) const { auto copy = *this; copy.webView2 = newOptions; return copy; }
        Options withNativeIntegrationEnabled (bool enabled = true) const { auto copy = *this; copy.nativeIntegration = enabled; return copy; }

        // Every request under the root goes to `provider`; `allowedOrigin` is
        // accepted for the same shape and not needed: the page and its
        // resources share one origin.
        Options withResourceProvider (ResourceProvider provider, std::optional<juce::String> allowedOriginIn = std::nullopt) const
        {
            auto copy = *this;
            copy.resourceProvider = std::move (provider);
            copy.allowedOrigin = std::move (allowedOriginIn);
            return copy;
        }

        Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
        {
            auto copy = *this;
            copy.eventListeners.push_back ({ eventId, std::move (listener) });
            return copy;
        }

        // The helper program; by default korvanel-webview beside the binary
        // that holds this code (the plug-in's shared object or the program).
        Options withHelperProgram (const juce::File& program) const { auto copy = *this; copy.helperProgram = program; return copy; }

        Backend getBackend() const { return backend; }
        const WinWebView2& getWinWebView2Options() const { return webView2; }
        bool getNativeIntegrationEnabled() const { return nativeIntegration; }
        const ResourceProvider& getResourceProvider() const { return resourceProvider; }
        const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const { return eventListeners; }
        juce::File getHelperProgram() const;

    private:
        Backend backend = Backend::defaultBackend;
        WinWebView2 webView2;
        bool nativeIntegration = false;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> eventListeners;
        juce::File helperProgram;
    };

    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    // True when the helper program is present and can open the display
    // (X11, or XWayland on a Wayland desktop). The first successful check is
    // remembered for the life of the process.
    static bool areOptionsSupported (const Options& options);

    // "juce://juce.backend/".
    static juce::String getResourceProviderRoot();

    // Headers and post data are not supported: only the resource root is ever
    // loaded, and it takes neither.
    void goToURL (const juce::String& url, const juce::StringArray* headers = nullptr, const juce::MemoryBlock* postData = nullptr);

    // Delivers one event to the page's listeners of `eventId`, with `object`
    // as its payload, while the helper runs; dropped otherwise.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    // Asked on the message thread for every navigation of the page or one of
    // its frames; false cancels it.
    virtual bool pageAboutToLoad (const juce::String& newURL);
    // Called when the main frame has finished a load, with its URL.
    virtual void pageFinishedLoading (const juce::String& url);
    // Called when the page asks for a new window; none is ever opened.
    virtual void newWindowAttemptingToLoad (const juce::String& newURL);
    // Called when the page's process ended unasked (crashed, or out of memory);
    // the helper loads the page again.
    virtual void pageProcessTerminated (bool crashed);

    void resized() override;

    // The helper's process id while it runs, else 0.
    int getHelperProcessId() const noexcept { return helperPid; }

private:
    void send (std::vector<uint8_t> frame, bool mayDrop);
    void handleAsyncUpdate() override;
    void handle (HelperEvent& event);
    void retireEmbedded();
    void deliverPageEvent (const juce::String& uri, const std::string& text);

    std::map<juce::String, NativeEventListener> eventListeners;
    std::shared_ptr<WebViewConnection> connection;
    int helperPid = 0;
    std::unique_ptr<juce::XEmbedComponent> embedded;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

} // namespace korvanel
