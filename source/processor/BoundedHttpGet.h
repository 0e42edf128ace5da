#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace korvanel
{

// One plain GET request over http or https that keeps at most a fixed number
// of body bytes in memory and can be stopped from another thread at any
// moment, also while it waits for a server that has stopped answering.
// Redirects are followed only to http and https addresses.
class BoundedHttpGet
{
public:
    struct Limits
    {
        int connectTimeoutMs = 8000;
        int maxRedirects = 3;
        // A transfer that stays below `lowSpeedBytesPerSecond` for
        // `lowSpeedSeconds` is given up, so a stalled answer ends too.
        long lowSpeedBytesPerSecond = 100;
        long lowSpeedSeconds = 8;
        // The body is read up to this many bytes; a longer one is cut off
        // there and the transfer dropped.
        size_t maxBodyBytes = 4097;
    };

    struct Answer
    {
        int statusCode = 0;      // of the last response; 0 when none came
        bool complete = false;   // the whole body arrived without an error
        juce::MemoryBlock body;  // at most `maxBodyBytes`
    };

    BoundedHttpGet() = default;
    ~BoundedHttpGet();

    // Runs the request on the calling thread and returns when it has ended,
    // failed or been stopped.
    Answer fetch (const juce::String& address, const Limits& limits);

    // Any thread: ends a running fetch within moments and makes every later
    // one return at once. Cannot be undone.
    void stop();

private:
    juce::CriticalSection lock;
    void* activeMulti = nullptr; // the running fetch's curl multi handle, under `lock`
    std::atomic<bool> stopped { false };

    JUCE_DECLARE_NON_COPYABLE (BoundedHttpGet)
};

} // namespace korvanel
