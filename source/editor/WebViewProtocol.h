#pragma once

// The wire format between the plug-in and its web view helper program. Plain
// C++ so that both sides (the plug-in with JUCE, the helper with GTK) build the
// same definitions.
//
// Two pipes, one per direction. Every message is one frame: a 32-bit
// little-endian body length followed by the body. The body starts with one byte
// naming the message; the fields follow in the order listed below, each an
// unsigned little-endian integer of the stated width or a text (32-bit byte
// count, then UTF-8 bytes). A trailing "rest" field takes every byte left in the
// body. A reader rejects any frame whose fields run past the body's end.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace korvanel::webview
{

// Every URL the plug-in serves lives under this root, on a scheme of its own.
inline constexpr const char* resourceScheme = "juce";
inline constexpr const char* resourceRoot = "juce://juce.backend/";

// The isolated script world in which the relay runs and the page's messages
// arrive; the page's own scripts cannot reach it.
inline constexpr const char* bridgeWorld = "korvanel-bridge";
inline constexpr const char* bridgeHandler = "korvanel";

// Frames from the helper carry page events of several megabytes at most; a
// larger length means a broken stream.
inline constexpr uint32_t maxHelperFrameBytes = 64u * 1024u * 1024u;
// Frames to the helper carry scripts (an event can hand back what the page
// stored, up to a page event's size, escaped once more) and pieces of resource
// bodies; a larger length means a broken stream.
inline constexpr uint32_t maxPluginFrameBytes = 256u * 1024u * 1024u;

// Resource bodies travel in pieces of at most this size. The plug-in sends a
// body only as far as the helper has granted credit: a window to begin with,
// then as much again as the web view has read, so the helper never holds more
// than the window of any one body.
inline constexpr uint32_t resourcePieceBytes = 1u << 20;
inline constexpr uint32_t resourceWindowBytes = 8u << 20;

// Sent by the helper.
enum class HelperMessage : uint8_t
{
    ready = 1,                // u64 plug window id
    resourceRequest = 2,      // u32 request id, text URI
    navigationRequest = 3,    // u32 decision id, text URI
    newWindowRequest = 4,     // text URI
    loadFinished = 5,         // text URI of the main frame
    pageEvent = 6,            // text URI of the page, rest: the event as JSON text
    webProcessTerminated = 7, // u32 reason (0 crashed, 1 memory limit, 2 ended on request)
    evaluationFailed = 8,     // text error message
    resourceCredit = 9,       // u32 request id, u32 bytes the web view has read
    resourceCancelled = 10    // u32 request id: the web view dropped the body, send no more
};

// Sent by the plug-in.
enum class PluginMessage : uint8_t
{
    navigate = 1,           // text URI
    navigationDecision = 2, // u32 decision id, u8 allow
    resourceResponse = 3,   // u32 request id, u16 status, text MIME type, u64 body length
    evaluate = 4,           // rest: script text
    resourceData = 5,       // u32 request id, rest: the next bytes of the body
    quit = 6                // the helper ends at once, as at the end of its input
};

// Builds one frame's body; `finish` puts the length in front.
class FrameWriter
{
public:
    explicit FrameWriter (uint8_t type) { bytes.resize (4); bytes.push_back (type); }

    FrameWriter& u8 (uint8_t value) { bytes.push_back (value); return *this; }
    FrameWriter& u16 (uint16_t value) { return little (value, 2); }
    FrameWriter& u32 (uint32_t value) { return little (value, 4); }
    FrameWriter& u64 (uint64_t value) { return little (value, 8); }

    FrameWriter& text (std::string_view value)
    {
        u32 ((uint32_t) value.size());
        return raw (value.data(), value.size());
    }

    FrameWriter& raw (const void* data, size_t size)
    {
        const auto* first = static_cast<const uint8_t*> (data);
        bytes.insert (bytes.end(), first, first + size);
        return *this;
    }

    // The finished frame. `extraBodyBytes` counts bytes the caller sends right
    // after it as the frame's "rest" without copying them in here.
    std::vector<uint8_t> finish (uint64_t extraBodyBytes = 0)
    {
        const auto bodySize = (uint64_t) (bytes.size() - 4) + extraBodyBytes;
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) i] = (uint8_t) (bodySize >> (8 * i));
        return std::move (bytes);
    }

private:
    FrameWriter& little (uint64_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bytes.push_back ((uint8_t) (value >> (8 * i)));
        return *this;
    }

    std::vector<uint8_t> bytes;
};

inline uint32_t readFrameLength (const uint8_t* header)
{
    return (uint32_t) header[0] | ((uint32_t) header[1] << 8) | ((uint32_t) header[2] << 16) | ((uint32_t) header[3] << 24);
}

// Reads the fields of one frame body. Every read checks the remaining length;
// after a failed read `ok()` is false and every later read gives zero or empty.
class FrameReader
{
public:
    FrameReader (const uint8_t* bodyData, size_t bodySize) : data (bodyData), size (bodySize) {}

    uint8_t u8() { return (uint8_t) little (1); }
    uint16_t u16() { return (uint16_t) little (2); }
    uint32_t u32() { return (uint32_t) little (4); }
    uint64_t u64() { return little (8); }

    std::string text()
    {
        const auto length = u32();
        if (! take (length))
            return {};
        return std::string (reinterpret_cast<const char*> (data + position - length), length);
    }

    // Everything not read yet.
    const uint8_t* restData() const { return data + position; }
    size_t restSize() const { return failed ? 0 : size - position; }

    bool ok() const { return ! failed; }

private:
    bool take (size_t count)
    {
        if (failed || count > size - position)
        {
            failed = true;
            return false;
        }
        position += count;
        return true;
    }

    uint64_t little (int count)
    {
        if (! take ((size_t) count))
            return 0;
        uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= (uint64_t) data[position - (size_t) count + (size_t) i] << (8 * i);
        return value;
    }

    const uint8_t* data;
    size_t size;
    size_t position = 0;
    bool failed = false;
};

// Blocking transfer of a whole buffer over a pipe, retried after signals.
// False at end of file or on an error.
inline bool readFully (int fd, void* destination, size_t size)
{
    auto* bytes = static_cast<uint8_t*> (destination);

    while (size > 0)
    {
        const auto got = ::read (fd, bytes, size);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            return false;

        bytes += got;
        size -= (size_t) got;
    }

    return true;
}

inline bool writeFully (int fd, const void* source, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*> (source);

    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            return false;

        bytes += written;
        size -= (size_t) written;
    }

    return true;
}

} // namespace korvanel::webview
