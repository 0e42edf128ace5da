#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>

namespace korvanel
{

// One worker thread that runs queued jobs in order. It stands in for a
// one-thread juce::ThreadPool, whose destructor gives its idle thread only
// 500 ms to notice the stop while that thread naps for up to 500 ms, and then
// kills it, which takes the host down with it. Here the worker is woken at
// once and joined.
class JobPool
{
public:
    explicit JobPool (const juce::String& threadName);
    ~JobPool();

    void addJob (std::function<void()> job);

    // Drops the jobs that have not started and waits up to `timeoutMs` (forever
    // when negative) for a running one to end; true when none runs any more.
    // Jobs stop early by watching their own flags: a running job is never
    // interrupted from outside.
    bool removeAllJobs (int timeoutMs);

    // Jobs queued or running.
    int getNumJobs() const;

private:
    class Worker;

    juce::CriticalSection lock;
    std::deque<std::function<void()>> queue;
    bool jobRunning = false;
    juce::WaitableEvent jobFinished;
    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (JobPool)
};

} // namespace korvanel
