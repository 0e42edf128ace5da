#pragma once

#include "WebBrowserComponent.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace korvanel
{

// Something the helper said that its component handles on the message thread.
struct HelperEvent
{
    uint8_t type = 0; // a webview::HelperMessage; 0 when the helper has gone
    uint32_t id = 0;
    uint64_t number = 0;
    juce::String uri;
    std::string body;
};

// The plug-in's end of the two pipes to one running helper program, with the
// two threads that serve them. The reading thread answers resource requests
// itself, from the resource provider, and queues every other message for the
// component. The writing thread sends the component's frames first and, in
// the gaps, the bodies of resources in pieces, as far as the helper has
// granted credit, straight from the bytes the provider handed out.
//
// The component lets go of it with `release`, which never waits for the
// helper; the connection then belongs to HelperReaper until the helper and its
// threads are gone.
class WebViewConnection : public std::enable_shared_from_this<WebViewConnection>
{
public:
    using ResourceProvider = WebBrowserComponent::ResourceProvider;

    // Starts `program` with the pipes as its descriptors 3 and 4, as the
    // leader of a process group of its own; null when it cannot be started.
    // `eventsWaiting` is called on the reading thread whenever events were
    // queued.
    static std::shared_ptr<WebViewConnection> start (const juce::File& program, const juce::File& dataFolder,
                                                     ResourceProvider provider, std::function<void()> eventsWaiting);

    ~WebViewConnection();

    pid_t getProcessId() const noexcept { return pid; }

    // Queues a frame for the helper. Frames that may be dropped are, once a
    // helper that stopped reading has left too much unsent.
    void send (std::vector<uint8_t> frame, bool mayDrop);

    std::deque<HelperEvent> takeEvents();

    // Lets go of the helper: when this returns, neither the provider nor
    // `eventsWaiting` is running or called again. The helper is told to quit
    // and handed to HelperReaper.
    void release();

    // Once the helper has gone: waits for both threads, which end with it.
    void joinThreads();

private:
    struct Body
    {
        uint32_t id;
        std::shared_ptr<const void> owner;
        const std::byte* data;
        size_t size;
        size_t sent;
        size_t credit;
    };

    WebViewConnection (pid_t processId, ResourceProvider resourceProvider, std::function<void()> eventsWaiting);

    void readerLoop (int fd);
    void writerLoop (int fd);
    void answerResource (uint32_t id, const juce::String& uri);
    void grantCredit (uint32_t id, uint32_t bytes);
    void cancelBody (uint32_t id);
    void queueEvent (HelperEvent event);
    bool hasSendableBody() const;

    const pid_t pid;
    std::atomic<bool> released { false };

    std::mutex providerLock;
    ResourceProvider provider;

    std::mutex ownerLock;
    std::function<void()> notifyOwner;

    std::mutex eventLock;
    std::deque<HelperEvent> events;

    // Everything the writing thread sends, under one lock.
    mutable std::mutex outgoingLock;
    std::condition_variable outgoingReady;
    std::deque<std::vector<uint8_t>> frames;
    size_t frameBytes = 0;
    std::vector<Body> bodies;
    size_t nextBody = 0;
    bool stopping = false;
    bool writerEnded = false;

    std::thread reader, writer;

    JUCE_DECLARE_NON_COPYABLE (WebViewConnection)
};

} // namespace korvanel
