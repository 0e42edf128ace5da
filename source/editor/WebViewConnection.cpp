/*
 * Starts the helper process and exchanges length-prefixed frames with it over two pipes. The
 * reading thread answers resource requests itself and queues other messages as events, which the
 * owner is told of and fetches with takeEvents. The writing thread drains two queues under one
 * lock: small frames first, then pieces of bodies, each body limited by the credit the helper
 * grants. The owner must call release before letting go; that cuts its callbacks off and leaves
 * the rest to the reaper.
 */
#include "WebViewConnection.h"

#include "HelperReaper.h"
#include "WebViewProtocol.h"
#include "../export/ChildProcessSpawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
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

// Beyond this much queued for the helper, events are dropped rather than
// queued further: the helper has stopped reading.
constexpr size_t maxQueuedEventBytes = 32u * 1024u * 1024u;

// Resetting to -1 makes a second call harmless, so the failure path can run over every descriptor
// whatever its state.
void closeIfOpen (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// Moves a descriptor to a number above the child's fixed ones (0 to 4).
bool moveAboveChildDescriptors (int& fd)
{
    // Takes the lowest free number from 10 up. The old descriptor is closed either way, and on
    // failure `fd` becomes -1, which closeIfOpen skips.
    const auto moved = ::fcntl (fd, F_DUPFD_CLOEXEC, 10);
    ::close (fd);
    fd = moved;
    return moved >= 0;
}

} // namespace

std::shared_ptr<WebViewConnection> WebViewConnection::start (const juce::File& program, const juce::File& dataFolder,
                                                             ResourceProvider provider, std::function<void()> eventsWaiting)
{
    int toHelper[2] = { -1, -1 };
    int fromHelper[2] = { -1, -1 };

    // Close-on-exec keeps these ends out of other programs the host starts; a stray copy of a
    // write end would hold back the end of input on that pipe.
    if (::pipe2 (toHelper, O_CLOEXEC) != 0)
        return nullptr;

    if (::pipe2 (fromHelper, O_CLOEXEC) != 0
        || ! moveAboveChildDescriptors (toHelper[0])
        || ! moveAboveChildDescriptors (fromHelper[1]))
    {
        for (auto* fd : { &toHelper[0], &toHelper[1], &fromHelper[0], &fromHelper[1] })
            closeIfOpen (*fd);
        return nullptr;
    }

    // A pipe that holds a whole piece of a body moves it with one wake-up;
    // the default size stays when the system refuses.
    ::fcntl (toHelper[1], F_SETPIPE_SZ, (int) webview::resourcePieceBytes);

    ChildProcessSpawn spawn;
    spawn.arguments = { program.getFullPathName(), "--in", "3", "--out", "4", "--data-dir", dataFolder.getFullPathName() };
    spawn.passedDescriptors = { toHelper[0], fromHelper[1] };
    // The destructor signals the negative process id, which reaches a whole group, so the helper
    // must lead one of its own.
    spawn.newProcessGroup = true;
    const auto pid = spawn.start();
    // Saved at once, because the close calls below may overwrite errno before it is logged.
    const auto spawnError = errno;

    // The host must drop its copies of the helper's ends: only then does the reader see end of
    // input, and the writer EPIPE, once the helper is gone.
    closeIfOpen (toHelper[0]);
    closeIfOpen (fromHelper[1]);

    if (pid == 0)
    {
        closeIfOpen (toHelper[1]);
        closeIfOpen (fromHelper[0]);
        juce::Logger::writeToLog ("The web view helper " + program.getFullPathName() + " could not be started: "
                                  + juce::String::fromUTF8 (std::strerror (spawnError)));
        return nullptr;
    }

    std::shared_ptr<WebViewConnection> connection (new WebViewConnection (pid, std::move (provider), std::move (eventsWaiting)));
    // The threads get a raw pointer, since a shared one would let them keep the connection alive.
    // The destructor joins them before the members go.
    connection->reader = std::thread ([raw = connection.get(), fd = fromHelper[0]] { raw->readerLoop (fd); });
    connection->writer = std::thread ([raw = connection.get(), fd = toHelper[1]] { raw->writerLoop (fd); });
    return connection;
}

WebViewConnection::WebViewConnection (pid_t processId, ResourceProvider resourceProvider, std::function<void()> eventsWaiting)
    : pid (processId), provider (std::move (resourceProvider)), notifyOwner (std::move (eventsWaiting))
{
}

// The reaper destroys a released connection once the helper is gone. One
// that was never released (its component failed half-way) takes the helper
// down with it, so that its threads end.
WebViewConnection::~WebViewConnection()
{
    if (! released)
    {
        {
            const std::lock_guard<std::mutex> lock (outgoingLock);
            // Set under the lock, so that the writer cannot miss it between testing its condition
            // and going to sleep.
            stopping = true;
        }

        outgoingReady.notify_all();
        ::kill (-pid, SIGKILL);

        int status = 0;
        while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    }

    joinThreads();
}

// Ends only when both loops have ended: the writer through `stopping` or a failed write, the
// reader through end of input. Threads already joined are skipped.
void WebViewConnection::joinThreads()
{
    if (writer.joinable())
        writer.join();

    if (reader.joinable())
        reader.join();
}

void WebViewConnection::release()
{
    released = true;

    {
        const std::lock_guard<std::mutex> lock (ownerLock);
        // The callback points into the owner. Taking the lock waits for a call under way, so none
        // can run after this.
        notifyOwner = nullptr;
    }

    {
        // Waits for a provider call under way on the reading thread.
        const std::lock_guard<std::mutex> lock (providerLock);
        provider = nullptr;
    }

    {
        const std::lock_guard<std::mutex> lock (outgoingLock);
        stopping = true;
        frames.clear();
        frameBytes = 0;
        // Also drops the references to the bodies' bytes; the writer keeps its own to a piece it
        // is writing.
        bodies.clear();
    }

    outgoingReady.notify_all();
    // Comes last, when nothing here can reach the owner any more. It needs the object to be held
    // by a shared pointer, as start arranges.
    HelperReaper::adopt (shared_from_this());
}

//==============================================================================
void WebViewConnection::send (std::vector<uint8_t> frame, bool mayDrop)
{
    {
        const std::lock_guard<std::mutex> lock (outgoingLock);

        if (stopping || writerEnded)
            return;

        // Only droppable frames meet the limit of 33,554,432 bytes: with 33,554,000 queued, an
        // event of 1,000 is dropped, while a navigation decision of the same size is still queued.
        if (mayDrop && frameBytes + frame.size() > maxQueuedEventBytes)
            return;

        frameBytes += frame.size();
        frames.push_back (std::move (frame));
    }

    outgoingReady.notify_one();
}

// Call with outgoingLock held. A body without credit does not count, so the writer sleeps until
// grantCredit wakes it.
bool WebViewConnection::hasSendableBody() const
{
    return std::any_of (bodies.begin(), bodies.end(), [] (const Body& body) { return body.credit > 0 && body.sent < body.size; });
}

void WebViewConnection::writerLoop (int fd)
{
    // A helper that died leaves a pipe without reader; the write must fail
    // with EPIPE instead of raising SIGPIPE in the host.
    sigset_t pipeSignal;
    sigemptyset (&pipeSignal);
    sigaddset (&pipeSignal, SIGPIPE);
    pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

    bool ok = true;

    while (ok)
    {
        std::vector<uint8_t> frame;
        std::shared_ptr<const void> pieceOwner;
        const std::byte* piece = nullptr;
        size_t pieceSize = 0;

        {
            std::unique_lock<std::mutex> lock (outgoingLock);
            outgoingReady.wait (lock, [this] { return stopping || ! frames.empty() || hasSendableBody(); });

            // Leaves `ok` true, so that the quit frame is still sent below.
            if (stopping)
                break;

            if (! frames.empty())
            {
                // The component's frames go first: events, decisions and the
                // heads of answers never wait behind a large body.
                frame = std::move (frames.front());
                frames.pop_front();
                frameBytes -= frame.size();
            }
            else
            {
                // One piece of the next body that may be sent, in turn.
                for (size_t tried = 0; tried < bodies.size() && piece == nullptr; ++tried)
                {
                    // Goes on from the body served last, so that large bodies share the pipe. The
                    // remainder wraps the index and also brings it back into range after bodies
                    // were removed.
                    nextBody = (nextBody + 1) % bodies.size();
                    auto& body = bodies[nextBody];

                    if (body.credit == 0 || body.sent == body.size)
                        continue;

                    // With 300 bytes left and a credit of 1,000, the piece is 300 bytes, or less
                    // if the piece limit is smaller.
                    pieceSize = std::min ({ (size_t) webview::resourcePieceBytes, body.credit, body.size - body.sent });
                    piece = body.data + body.sent;
                    // The piece is written after the lock is released; this reference keeps its
                    // bytes alive even if the body is cancelled meanwhile.
                    pieceOwner = body.owner;
                    // Only the frame's head is built here, with the piece's size; the bytes follow
                    // straight from the owner's memory.
                    frame = FrameWriter ((uint8_t) PluginMessage::resourceData).u32 (body.id).finish (pieceSize);
                    body.sent += pieceSize;
                    body.credit -= pieceSize;

                    if (body.sent == body.size)
                        bodies.erase (bodies.begin() + (std::ptrdiff_t) nextBody);
                }
            }
        }

        // Written without the lock, so that a full pipe blocks only this thread and others can go
        // on queueing.
        ok = webview::writeFully (fd, frame.data(), frame.size())
          && (pieceSize == 0 || webview::writeFully (fd, piece, pieceSize));
    }

    // Told to stop: the helper leaves at once on this, and would at the end
    // of input as well.
    if (ok)
    {
        const auto quit = FrameWriter ((uint8_t) PluginMessage::quit).finish();
        webview::writeFully (fd, quit.data(), quit.size());
    }

    // Throw away a SIGPIPE that a failed write left pending on this thread.
    const timespec noWait { 0, 0 };
    while (sigtimedwait (&pipeSignal, nullptr, &noWait) > 0) {}

    ::close (fd);

    const std::lock_guard<std::mutex> lock (outgoingLock);
    // From here on send and answerResource drop what they are given, since nothing would drain the
    // queues.
    writerEnded = true;
    frames.clear();
    bodies.clear();
}

//==============================================================================
void WebViewConnection::readerLoop (int fd)
{
    for (;;)
    {
        uint8_t header[4];

        if (! webview::readFully (fd, header, sizeof (header)))
            break;

        const auto length = webview::readFrameLength (header);

        // Checked before allocating. An empty frame would lack even its type byte, and after a bad
        // length the next frame's start is unknown, so reading ends.
        if (length == 0 || length > webview::maxHelperFrameBytes)
            break;

        std::vector<uint8_t> body (length);

        if (! webview::readFully (fd, body.data(), body.size()))
            break;

        FrameReader frame (body.data(), body.size());
        HelperEvent event;
        event.type = frame.u8();

        switch ((HelperMessage) event.type)
        {
            case HelperMessage::resourceRequest:
            {
                const auto id = frame.u32();
                const auto uri = juce::String::fromUTF8 (frame.text().c_str());

                if (frame.ok())
                    answerResource (id, uri);
                // Goes on to the next frame without queueing an event, so resource traffic never
                // reaches the message thread. A malformed request is skipped, as its frame was
                // read whole.
                continue;
            }

            case HelperMessage::resourceCredit:
            {
                const auto id = frame.u32();
                const auto bytes = frame.u32();

                if (frame.ok())
                    grantCredit (id, bytes);
                continue;
            }

            case HelperMessage::resourceCancelled:
            {
                const auto id = frame.u32();

                if (frame.ok())
                    cancelBody (id);
                continue;
            }

            case HelperMessage::ready:
                event.number = frame.u64();
                break;
            case HelperMessage::navigationRequest:
                event.id = frame.u32();
                event.uri = juce::String::fromUTF8 (frame.text().c_str());
                break;
            case HelperMessage::newWindowRequest:
            case HelperMessage::loadFinished:
                event.uri = juce::String::fromUTF8 (frame.text().c_str());
                break;
            case HelperMessage::pageEvent:
                event.uri = juce::String::fromUTF8 (frame.text().c_str());
                event.body.assign (reinterpret_cast<const char*> (frame.restData()), frame.restSize());
                break;
            case HelperMessage::webProcessTerminated:
                event.number = frame.u32();
                break;
            case HelperMessage::evaluationFailed:
                event.body = frame.text();
                break;
            default:
                // An unknown type is skipped; the stream stays in step because the length was
                // honoured.
                continue;
        }

        // A malformed event, unlike a malformed resource message, ends the connection.
        if (! frame.ok())
            break;

        queueEvent (std::move (event));
    }

    ::close (fd);
    queueEvent ({}); // type 0: the helper has gone
}

void WebViewConnection::queueEvent (HelperEvent event)
{
    {
        const std::lock_guard<std::mutex> lock (eventLock);
        events.push_back (std::move (event));
    }

    // Held during the call so that release can wait for it. The callback must therefore not call
    // release itself, and should only schedule work.
    const std::lock_guard<std::mutex> lock (ownerLock);

    if (notifyOwner)
        notifyOwner();
}

std::deque<HelperEvent> WebViewConnection::takeEvents()
{
    std::deque<HelperEvent> taken;
    const std::lock_guard<std::mutex> lock (eventLock);
    // Takes everything waiting in one step, in order of arrival; the result is empty when an
    // earlier call already took it.
    taken.swap (events);
    return taken;
}

// Runs on the reading thread. The provider hands out a reference to large
// bodies, so this takes no longer than a lookup; the body is then streamed by
// the writing thread.
void WebViewConnection::answerResource (uint32_t id, const juce::String& uri)
{
    const juce::String root (webview::resourceRoot);
    std::optional<WebBrowserComponent::Resource> resource;

    {
        const std::lock_guard<std::mutex> lock (providerLock);

        if (! provider)
            return;

        if (uri.startsWith (root))
            resource = provider ("/" + uri.substring (root.length()));
    }

    FrameWriter head ((uint8_t) PluginMessage::resourceResponse);
    head.u32 (id);

    if (! resource.has_value())
    {
        send (head.u16 (404).text ("").u64 (0).finish(), false);
        return;
    }

    // Starts with nothing sent and a full window of credit, so the first pieces go out before the
    // helper grants more.
    Body body { id, std::move (resource->sharedOwner), resource->sharedData, resource->sharedSize, 0, webview::resourceWindowBytes };

    if (body.data == nullptr)
    {
        // A body not shared by its owner is moved into one made here, so the writer treats both
        // kinds alike.
        auto copy = std::make_shared<std::vector<std::byte>> (std::move (resource->data));
        body.data = copy->data();
        body.size = copy->size();
        body.owner = std::move (copy);
    }

    auto frame = head.u16 (200).text (resource->mimeType.toStdString()).u64 (body.size).finish();

    {
        const std::lock_guard<std::mutex> lock (outgoingLock);

        if (stopping || writerEnded)
            return;

        frameBytes += frame.size();
        frames.push_back (std::move (frame));

        // An empty body is complete with its head. Queued, it would stay for good, because the
        // writer removes a body only after sending its last piece.
        if (body.size > 0)
            bodies.push_back (std::move (body));
    }

    outgoingReady.notify_one();
}

void WebViewConnection::grantCredit (uint32_t id, uint32_t bytes)
{
    {
        const std::lock_guard<std::mutex> lock (outgoingLock);

        // Credit never exceeds one window: 100 bytes short of it, a grant of 300 adds only 100. An
        // id already finished or cancelled matches nothing.
        for (auto& body : bodies)
            if (body.id == id)
                body.credit = std::min ((size_t) webview::resourceWindowBytes, body.credit + bytes);
    }

    outgoingReady.notify_one();
}

// Stops further pieces; one the writer has already taken is still written, so the helper may
// receive data after cancelling.
void WebViewConnection::cancelBody (uint32_t id)
{
    const std::lock_guard<std::mutex> lock (outgoingLock);
    bodies.erase (std::remove_if (bodies.begin(), bodies.end(), [id] (const Body& body) { return body.id == id; }), bodies.end());
}

} // namespace korvanel
