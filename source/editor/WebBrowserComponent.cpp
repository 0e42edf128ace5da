#include "WebBrowserComponent.h"

#include "BridgeScript.h"
#include "WebViewProtocol.h"
#include "../export/ChildProcessSpawn.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvanel
{

namespace
{

using webview::FrameReader;
using webview::FrameWriter;
using webview::HelperMessage;
using webview::PluginMessage;
using webview::readFully;
using webview::writeFully;

// Beyond this much queued for the helper, events are dropped rather than
// queued further: the helper has stopped reading.
constexpr size_t maxQueuedEventBytes = 32u * 1024u * 1024u;

void closeIfOpen (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// Moves a descriptor to a number above the child's fixed ones (0 to 4).
bool moveAboveChildDescriptors (int& fd)
{
    const auto moved = ::fcntl (fd, F_DUPFD_CLOEXEC, 10);
    ::close (fd);
    fd = moved;
    return moved >= 0;
}

// Starts `arguments` (the program first) with the given pipe ends as its
// descriptors 3 and 4 (none when empty) and nothing else of ours open; its
// output stays ours. The pipe ends must be above 4. Returns the process id or 0.
pid_t spawnProgram (const juce::StringArray& arguments, std::vector<int> pipeEnds = {})
{
    ChildProcessSpawn spawn;
    spawn.arguments = arguments;
    spawn.passedDescriptors = std::move (pipeEnds);
    return spawn.start();
}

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

    const auto pid = spawnProgram ({ helper.getFullPathName(), "--probe" });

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
    : resourceProvider (options.getResourceProvider())
{
    for (auto& [eventId, listener] : options.getEventListeners())
        eventListeners[eventId.toString()] = listener;

    if (! startHelper (options))
        juce::Logger::writeToLog ("The web view could not start its helper program " + options.getHelperProgram().getFullPathName());
}

WebBrowserComponent::~WebBrowserComponent()
{
    embedded.reset();
    stopHelper();
    cancelPendingUpdate();
}

bool WebBrowserComponent::startHelper (const Options& options)
{
    auto dataFolder = options.getWinWebView2Options().getUserDataFolder();

    if (dataFolder == juce::File())
        dataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Korvanel").getChildFile ("WebView2");

    dataFolder.createDirectory();

    int toHelper[2] = { -1, -1 };
    int fromHelper[2] = { -1, -1 };

    if (::pipe2 (toHelper, O_CLOEXEC) != 0)
        return false;

    if (::pipe2 (fromHelper, O_CLOEXEC) != 0
        || ! moveAboveChildDescriptors (toHelper[0])
        || ! moveAboveChildDescriptors (fromHelper[1]))
    {
        for (auto* fd : { &toHelper[0], &toHelper[1], &fromHelper[0], &fromHelper[1] })
            closeIfOpen (*fd);
        return false;
    }

    // Larger pipes move big resources with fewer wake-ups; the default size
    // stays when the system refuses.
    ::fcntl (toHelper[1], F_SETPIPE_SZ, 1 << 20);

    helperPid = spawnProgram ({ options.getHelperProgram().getFullPathName(),
                                "--in", "3", "--out", "4",
                                "--data-dir", dataFolder.getFullPathName() },
                              { toHelper[0], fromHelper[1] });

    closeIfOpen (toHelper[0]);
    closeIfOpen (fromHelper[1]);

    if (helperPid == 0)
    {
        closeIfOpen (toHelper[1]);
        closeIfOpen (fromHelper[0]);
        readerFinished = writerFinished = true;
        return false;
    }

    reader = std::thread ([this, fd = fromHelper[0]] { readerLoop (fd); });
    writer = std::thread ([this, fd = toHelper[1]] { writerLoop (fd); });
    return true;
}

// The helper ends when its input pipe closes. One that does not within a
// moment is killed, which also frees a writer stuck on a full pipe.
void WebBrowserComponent::stopHelper()
{
    if (helperPid == 0)
        return;

    {
        const std::lock_guard<std::mutex> lock (outgoingLock);
        writerStopping = true;
        outgoing.clear();
    }
    outgoingReady.notify_all();

    const auto deadline = juce::Time::getMillisecondCounter() + 2000;

    while (! (writerFinished && readerFinished) && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);

    if (! (writerFinished && readerFinished))
        ::kill (helperPid, SIGKILL);

    writer.join();
    reader.join();
    waitForChild (helperPid, 2000);
    helperPid = 0;
}

void WebBrowserComponent::send (Outgoing frame, bool mayDrop)
{
    if (helperPid == 0)
        return;

    {
        const std::lock_guard<std::mutex> lock (outgoingLock);

        if (writerStopping || writerFinished)
            return;

        const auto size = frame.head.size() + frame.rest.size();

        if (mayDrop && outgoingBytes + size > maxQueuedEventBytes)
            return;

        outgoingBytes += size;
        outgoing.push_back (std::move (frame));
    }

    outgoingReady.notify_one();
}

void WebBrowserComponent::writerLoop (int fd)
{
    // A helper that died leaves a pipe without reader; the write must fail
    // with EPIPE instead of raising SIGPIPE in the host.
    sigset_t pipeSignal;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

    for (;;)
    {
        Outgoing frame;

        {
            std::unique_lock<std::mutex> lock (outgoingLock);
            outgoingReady.wait (lock, [this] { return writerStopping || ! outgoing.empty(); });

            if (writerStopping)
                break;

            frame = std::move (outgoing.front());
            outgoing.pop_front();
        }

        const auto ok = writeFully (fd, frame.head.data(), frame.head.size())
                     && writeFully (fd, frame.rest.data(), frame.rest.size());

        {
            const std::lock_guard<std::mutex> lock (outgoingLock);
            outgoingBytes -= frame.head.size() + frame.rest.size();
        }

        if (! ok)
            break;
    }

    // Throw away a SIGPIPE that a failed write left pending on this thread.
    const timespec noWait { 0, 0 };
    while (sigtimedwait (&pipeSignal, nullptr, &noWait) > 0) {}

    ::close (fd);
    writerFinished = true;
}

void WebBrowserComponent::readerLoop (int fd)
{
    for (;;)
    {
        uint8_t header[4];

        if (! readFully (fd, header, sizeof (header)))
            break;

        const auto length = webview::readFrameLength (header);

        if (length == 0 || length > webview::maxHelperFrameBytes)
            break;

        std::vector<uint8_t> body (length);

        if (! readFully (fd, body.data(), body.size()))
            break;

        FrameReader frame (body.data(), body.size());
        Incoming message;
        message.type = frame.u8();

        switch ((HelperMessage) message.type)
        {
            case HelperMessage::ready:
                message.number = frame.u64();
                break;
            case HelperMessage::resourceRequest:
            case HelperMessage::navigationRequest:
                message.id = frame.u32();
                message.uri = juce::String::fromUTF8 (frame.text().c_str());
                break;
            case HelperMessage::newWindowRequest:
            case HelperMessage::loadFinished:
                message.uri = juce::String::fromUTF8 (frame.text().c_str());
                break;
            case HelperMessage::pageEvent:
                message.uri = juce::String::fromUTF8 (frame.text().c_str());
                message.body.assign (reinterpret_cast<const char*> (frame.restData()), frame.restSize());
                break;
            case HelperMessage::webProcessTerminated:
                message.number = frame.u32();
                break;
            case HelperMessage::evaluationFailed:
                message.body = frame.text();
                break;
            default:
                continue;
        }

        if (! frame.ok())
            break;

        {
            const std::lock_guard<std::mutex> lock (incomingLock);
            incoming.push_back (std::move (message));
        }
        triggerAsyncUpdate();
    }

    ::close (fd);

    {
        const std::lock_guard<std::mutex> lock (incomingLock);
        incoming.push_back ({}); // type 0: the helper has gone
    }
    readerFinished = true;
    triggerAsyncUpdate();
}

//==============================================================================
void WebBrowserComponent::handleAsyncUpdate()
{
    std::deque<Incoming> batch;

    {
        const std::lock_guard<std::mutex> lock (incomingLock);
        batch.swap (incoming);
    }

    for (auto& message : batch)
        handle (message);
}

void WebBrowserComponent::handle (Incoming& message)
{
    switch ((HelperMessage) message.type)
    {
        case HelperMessage::ready:
            embedded = std::make_unique<juce::XEmbedComponent> ((unsigned long) message.number, true, false);
            addAndMakeVisible (embedded.get());
            resized();
            break;

        case HelperMessage::resourceRequest:
            answerResource (message.id, message.uri);
            break;

        case HelperMessage::navigationRequest:
        {
            const auto allow = pageAboutToLoad (message.uri);
            send ({ FrameWriter ((uint8_t) PluginMessage::navigationDecision).u32 (message.id).u8 (allow ? 1 : 0).finish(), {} }, false);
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

        default:
            if (message.type == 0 && helperPid != 0)
            {
                juce::Logger::writeToLog ("The web view's helper program has ended.");
                embedded.reset();
                pageProcessTerminated (false);
            }
            break;
    }
}

void WebBrowserComponent::answerResource (uint32_t id, const juce::String& uri)
{
    const auto root = getResourceProviderRoot();
    std::optional<Resource> resource;

    if (uri.startsWith (root) && resourceProvider)
        resource = resourceProvider ("/" + uri.substring (root.length()));

    FrameWriter head ((uint8_t) PluginMessage::resourceResponse);
    head.u32 (id);

    if (resource.has_value())
    {
        head.u16 (200).text (resource->mimeType.toStdString());
        auto frame = head.finish (resource->data.size());
        send ({ std::move (frame), std::move (resource->data) }, false);
    }
    else
    {
        send ({ head.u16 (404).text ("").finish(), {} }, false);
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
    send ({ FrameWriter ((uint8_t) PluginMessage::navigate).text (url.toStdString()).finish(), {} }, false);
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (helperPid == 0)
        return;

    const auto script = bridge::makeEventScript (eventId.toString(), object);
    send ({ FrameWriter ((uint8_t) PluginMessage::evaluate).raw (script.data(), script.size()).finish(), {} }, true);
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
