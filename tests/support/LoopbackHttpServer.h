#pragma once

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 (a free port) for tests of code that
// asks a web server. Each request's path goes to the test's `answer`
// function; every connection is served on a thread of its own and closed
// after one answer. An answer may also hold the connection without a word
// until the server ends, or stream a large body and record how much of it the
// client took before it hung up.
namespace korvanel::testing
{

class LoopbackHttpServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        std::string location;      // sent as a Location header when not empty
        bool stall = false;        // read the request, then say nothing
        size_t streamBytes = 0;    // announce and stream this many zero bytes instead of `body`
    };

    using Answer = std::function<Reply (const std::string& path)>;

    explicit LoopbackHttpServer (Answer answerToUse) : answer (std::move (answerToUse))
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof (address);

        if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (listener, 16) != 0 || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            return;

        port = ntohs (address.sin_port);
        acceptor = std::thread ([this] { acceptLoop(); });
    }

    ~LoopbackHttpServer()
    {
        stopping = true;

        if (acceptor.joinable())
            acceptor.join();

        for (auto& connection : connections)
            connection.join();

        if (listener >= 0)
            ::close (listener);
    }

    // "http://127.0.0.1:port" followed by `path`.
    juce::String address (const juce::String& path = {}) const
    {
        return "http://127.0.0.1:" + juce::String (port) + path;
    }

    // Requests received for paths that start with `prefix`.
    int requestsFor (const std::string& prefix) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        int count = 0;

        for (const auto& path : paths)
            count += path.rfind (prefix, 0) == 0 ? 1 : 0;

        return count;
    }

    // Body bytes the client took of the last streamed answer before it hung up
    // or the stream ended.
    size_t streamedBytes() const { return streamed.load(); }

    int port = 0;

private:
    void acceptLoop()
    {
        while (! stopping)
        {
            pollfd waiting { listener, POLLIN, 0 };

            if (::poll (&waiting, 1, 50) <= 0)
                continue;

            const int client = ::accept (listener, nullptr, nullptr);

            if (client >= 0)
                connections.emplace_back ([this, client] { serve (client); ::close (client); });
        }
    }

    // Waits up to `ms` for the socket to be readable, unless the server ends.
    bool readable (int socket, int ms) const
    {
        for (int waited = 0; waited < ms && ! stopping; waited += 50)
        {
            pollfd waiting { socket, POLLIN, 0 };

            if (::poll (&waiting, 1, 50) > 0)
                return true;
        }

        return false;
    }

    bool sendAll (int socket, const char* data, size_t size)
    {
        while (size > 0 && ! stopping)
        {
            const auto sent = ::send (socket, data, size, MSG_NOSIGNAL);

            if (sent <= 0)
                return false;

            data += sent;
            size -= (size_t) sent;
        }

        return size == 0;
    }

    void serve (int client)
    {
        std::string request;
        char buffer[4096];

        while (request.find ("\r\n\r\n") == std::string::npos && readable (client, 30000))
        {
            const auto got = ::recv (client, buffer, sizeof (buffer), 0);

            if (got <= 0)
                return;

            request.append (buffer, (size_t) got);
        }

        const auto firstSpace = request.find (' ');
        const auto secondSpace = request.find (' ', firstSpace + 1);

        if (firstSpace == std::string::npos || secondSpace == std::string::npos)
            return;

        const auto path = request.substr (firstSpace + 1, secondSpace - firstSpace - 1);

        {
            const std::lock_guard<std::mutex> guard (lock);
            paths.push_back (path);
        }

        const auto reply = answer (path);

        if (reply.stall)
        {
            while (! stopping)
                readable (client, 1000);

            return;
        }

        const auto length = reply.streamBytes > 0 ? reply.streamBytes : reply.body.size();
        std::string head = "HTTP/1.1 " + std::to_string (reply.status) + " Answer\r\n"
                         + "Content-Length: " + std::to_string (length) + "\r\nConnection: close\r\n";

        if (! reply.location.empty())
            head += "Location: " + reply.location + "\r\n";

        head += "\r\n";

        if (! sendAll (client, head.data(), head.size()))
            return;

        if (reply.streamBytes == 0)
        {
            sendAll (client, reply.body.data(), reply.body.size());
            return;
        }

        streamed = 0;
        const std::vector<char> zeros (65536, 0);

        for (size_t left = reply.streamBytes; left > 0 && ! stopping;)
        {
            const auto piece = std::min (left, zeros.size());

            if (! sendAll (client, zeros.data(), piece))
                return;

            streamed += piece;
            left -= piece;
        }
    }

    Answer answer;
    int listener = -1;
    std::atomic<bool> stopping { false };
    std::atomic<size_t> streamed { 0 };
    std::thread acceptor;
    std::vector<std::thread> connections;
    mutable std::mutex lock;
    std::vector<std::string> paths;
};

} // namespace korvanel::testing
