#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <thread>

namespace korvanel::testing
{

// Measures how long the message thread keeps others waiting: a thread of its
// own posts a message every 2 ms, stamped with the time it was posted, and the
// longest delay between posting and running is kept. A stall of the message
// thread shows as a delay of about its length.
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
                  juce::MessageManager::callAsync ([state, posted]
                  {
                      const auto delay = juce::Time::getMillisecondCounterHiRes() - posted;
                      auto longest = state->longestMs.load();
                      while (delay > longest && ! state->longestMs.compare_exchange_weak (longest, delay)) {}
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

    double longestStallMs() const { return state->longestMs.load(); }

    // Starts a new measurement.
    void reset() { state->longestMs = 0; }

private:
    // Shared with messages still queued when the probe goes away.
    struct State
    {
        std::atomic<bool> stopping { false };
        std::atomic<double> longestMs { 0 };
    };

    std::shared_ptr<State> state;
    std::thread poster;
};

} // namespace korvanel::testing
