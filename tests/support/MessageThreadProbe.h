#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace korvanel::testing
{

// How long thread `tid` of this process has waited on a run queue for a
// processor so far, from the scheduler's statistics; 0 where the system keeps
// none. The part of a delay that is spent waiting for a processor is the
// machine's load, not work done or a wait for a lock.
inline double runQueueWaitMs (long tid)
{
    std::ifstream stats ("/proc/self/task/" + std::to_string (tid) + "/schedstat");
    unsigned long long onProcessorNs = 0, waitingNs = 0;
    return (stats >> onProcessorNs >> waitingNs) ? (double) waitingNs / 1.0e6 : 0.0;
}

inline long currentThreadId() { return (long) ::syscall (SYS_gettid); }

// Measures how long the message thread keeps others waiting: a thread of its
// own posts a message every 2 ms, stamped with the time it was posted, and the
// longest delay between posting and running is kept. A stall of the message
// thread shows as a delay of about its length. On a loaded machine a delay
// also holds the time the message thread waited for a processor; the hold is
// the delay without that wait: the message thread working or blocked.
class MessageThreadProbe
{
public:
    MessageThreadProbe()
        : state (std::make_shared<State>()),
          poster ([state = state]
          {
              while (! state->stopping)
              {
                  const auto posted = juce::Time::getMillisecondCounterHiRes();
                  const auto tid = state->messageThread.load();
                  const auto waitedBefore = tid != 0 ? runQueueWaitMs (tid) : 0.0;

                  juce::MessageManager::callAsync ([state, posted, tid, waitedBefore]
                  {
                      const auto delay = juce::Time::getMillisecondCounterHiRes() - posted;
                      const auto self = currentThreadId();
                      state->messageThread = self;
                      keepLongest (state->longestMs, delay);

                      if (tid == self)
                          keepLongest (state->longestHoldMs, delay - (runQueueWaitMs (self) - waitedBefore));
                  });
                  std::this_thread::sleep_for (std::chrono::milliseconds (2));
              }
          })
    {
    }

    ~MessageThreadProbe()
    {
        state->stopping = true;
        poster.join();
    }

    // The longest delay of a posted message.
    double longestStallMs() const { return state->longestMs.load(); }

    // The longest delay less the time the message thread waited for a
    // processor meanwhile (a slight underestimate when it was already waiting
    // for one as the message was posted).
    double longestHoldMs() const { return state->longestHoldMs.load(); }

    // Starts a new measurement.
    void reset()
    {
        state->longestMs = 0;
        state->longestHoldMs = 0;
    }

private:
    // Shared with messages still queued when the probe goes away.
    struct State
    {
        std::atomic<bool> stopping { false };
        std::atomic<long> messageThread { 0 };
        std::atomic<double> longestMs { 0 }, longestHoldMs { 0 };
    };

    static void keepLongest (std::atomic<double>& longest, double value)
    {
        auto seen = longest.load();
        while (value > seen && ! longest.compare_exchange_weak (seen, value)) {}
    }

    std::shared_ptr<State> state;
    std::thread poster;
};

} // namespace korvanel::testing
