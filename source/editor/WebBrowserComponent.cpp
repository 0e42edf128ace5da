#include "WebBrowserComponent.h"

#include "BridgeScript.h"
#include "WebViewConnection.h"
#include "WebViewProtocol.h"
#include "../export/ChildProcessSpawn.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace korvanel
{

namespace
{

using webview::FrameWriter;
using webview::HelperMessage;
using webview::PluginMessage;

// Waits for the child for at most `timeoutMs`, then kills it; returns its exit
// status, or -1 when it did not exit normally in time.
int waitForChild (pid_t pid, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    int status = 0;

    for (;;)
    {
        const auto result = ::waitpid (pid, &status, WNOHANG);

        if (result == pid)
            return WIFEXITED (status) ? WEXITSTATUS (status) : -1;

        if (result < 0 && errno != EINTR)
            return -1;

        if (juce::Time::getMillisecondCounter() >= deadline)
        {
            ::kill (pid, SIGKILL);
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
            return -1;
        }

        juce::Thread::sleep (5);
    }
}

} // namespace

//==============================================================================
juce::File WebBrowserComponent::Options::getHelperProgram() const
{
    if (helperProgram != juce::File())
        return helperProgram;

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("korvanel-webview");
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return webview::resourceRoot;
}

bool WebBrowserComponent::areOptionsSupported (const Options& options)
{
    static std::atomic<bool> probedOnce { false };

    const auto* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == 0)
        return false;

    const auto helper = options.getHelperProgram();

    if (! helper.existsAsFile() || ::access (helper.getFullPathName().toRawUTF8(), X_OK) != 0)
        return false;

    if (probedOnce)
        return true;

    ChildProcessSpawn probe;
    probe.arguments = { helper.getFullPathName(), "--probe" };
    const auto pid = probe.start();

    // A probe that can open the display answers in well under a second, but
    // on a loaded machine starting GTK can take several; a display that
    // cannot be opened fails at once. The wait is long enough not to take a
    // slow start for a missing display, and it happens once per process.
    if (pid == 0 || waitForChild (pid, 20000) != 0)
        return false;

    probedOnce = true;
    return true;
}

//==============================================================================
WebBrowserComponent::WebBrowserComponent (const Options& options)
{
    for (auto& [eventId, listener] : options.getEventListeners())
        eventListeners[eventId.toString()] = listener;

    auto dataFolder = options.getWinWebView2Options().getUserDataFolder();

    if (dataFolder == juce::File())
        dataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Korvanel").getChildFile ("WebView2");

    dataFolder.createDirectory();

    connection = WebViewConnection::start (options.getHelperProgram(), dataFolder, options.getResourceProvider(),
                                           [this] { triggerAsyncUpdate(); });

    if (connection != nullptr)
        helperPid = connection->getProcessId();
    else
        juce::Logger::writeToLog ("The web view could not start its helper program " + options.getHelperProgram().getFullPathName());
}

// Never waits for the helper: the connection tells it to quit and hands it
// to the reaper, which ends it (and WebKit's processes) in the background.
WebBrowserComponent::~WebBrowserComponent()
{
    retireEmbedded();

    if (connection != nullptr)
        connection->release();

    connection.reset();
    helperPid = 0;
    cancelPendingUpdate();
}

// JUCE's XEmbedComponent answers a reconfigured client window with a queued
// call that points at itself; deleting the component before that call runs
// crashed the host. The client is let go first, so that no new call can be
// queued, and the component is deleted by a message queued after the calls
// already waiting. (Should the message loop end first, it is left undeleted
// rather than torn down after the window system.)
void WebBrowserComponent::retireEmbedded()
{
    if (embedded == nullptr)
        return;

    embedded->removeClient();
    removeChildComponent (embedded.get());
    juce::MessageManager::callAsync ([retired = embedded.release()] { delete retired; });
}

void WebBrowserComponent::send (std::vector<uint8_t> frame, bool mayDrop)
{
    if (connection != nullptr)
        connection->send (std::move (frame), mayDrop);
}

//==============================================================================
void WebBrowserComponent::handleAsyncUpdate()
{
    if (connection == nullptr)
        return;

    for (auto& event : connection->takeEvents())
        handle (event);
}

void WebBrowserComponent::handle (HelperEvent& message)
{
    switch ((HelperMessage) message.type)
    {
        case HelperMessage::ready:
            retireEmbedded();
            embedded = std::make_unique<juce::XEmbedComponent> ((unsigned long) message.number, true, false);
            addAndMakeVisible (embedded.get());
            resized();
            break;

        case HelperMessage::navigationRequest:
        {
            const auto allow = pageAboutToLoad (message.uri);
            send (FrameWriter ((uint8_t) PluginMessage::navigationDecision).u32 (message.id).u8 (allow ? 1 : 0).finish(), false);
            break;
        }

        case HelperMessage::newWindowRequest:
            newWindowAttemptingToLoad (message.uri);
            break;

        case HelperMessage::loadFinished:
            pageFinishedLoading (message.uri);
            break;

        case HelperMessage::pageEvent:
            deliverPageEvent (message.uri, message.body);
            break;

        case HelperMessage::webProcessTerminated:
            if (message.number != 2)
            {
                juce::Logger::writeToLog (message.number == 0 ? "The web view's page process crashed; the page is loaded again."
                                                              : "The web view's page process ran out of memory; the page is loaded again.");
                pageProcessTerminated (message.number == 0);
            }
            break;

        case HelperMessage::evaluationFailed:
            juce::Logger::writeToLog ("The web view could not deliver an event: " + juce::String::fromUTF8 (message.body.c_str()));
            break;

        // Answered by the connection itself, off the message thread.
        case HelperMessage::resourceRequest:
        case HelperMessage::resourceCredit:
        case HelperMessage::resourceCancelled:
            break;

        default:
            if (message.type == 0 && helperPid != 0)
            {
                juce::Logger::writeToLog ("The web view's helper program has ended.");
                retireEmbedded();
                pageProcessTerminated (false);
            }
            break;
    }
}

void WebBrowserComponent::deliverPageEvent (const juce::String& uri, const std::string& text)
{
    // The helper passes on only what the top frame of a page under the root
    // sent; checked again here so that no other page's message is acted on.
    if (! uri.startsWith (getResourceProviderRoot()))
        return;

    bridge::PageEvent event;
    const auto read = bridge::readPageEvent (text.data(), text.size(), event);

    if (read.failed())
    {
        juce::Logger::writeToLog ("The web view dropped a page event that is not a JSON event object: " + read.getErrorMessage());
        return;
    }

    if (auto found = eventListeners.find (event.eventId); found != eventListeners.end() && found->second)
        found->second (event.payload);
}

//==============================================================================
void WebBrowserComponent::goToURL (const juce::String& url, const juce::StringArray*, const juce::MemoryBlock*)
{
    send (FrameWriter ((uint8_t) PluginMessage::navigate).text (url.toStdString()).finish(), false);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (helperPid == 0)
        return;

    const auto script = bridge::makeEventScript (eventId.toString(), object);
    send (FrameWriter ((uint8_t) PluginMessage::evaluate).raw (script.data(), script.size()).finish(), true);
}

bool WebBrowserComponent::pageAboutToLoad (const juce::String&) { return true; }
void WebBrowserComponent::pageFinishedLoading (const juce::String&) {}
void WebBrowserComponent::newWindowAttemptingToLoad (const juce::String&) {}
void WebBrowserComponent::pageProcessTerminated (bool) {}

void WebBrowserComponent::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}

} // namespace korvanel
