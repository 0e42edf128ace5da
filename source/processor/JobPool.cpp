/*
 * Runs queued functions one after another on a single thread that sleeps while the queue is empty.
 * The queue and the running flag share one lock, which is released while a job executes so that
 * others can be added meanwhile. addJob wakes the worker, and the worker signals the end of a job
 * to removeAllJobs.
 */
#include "JobPool.h"

namespace korvanel
{

class JobPool::Worker : public juce::Thread
{
public:
    Worker (JobPool& owner, const juce::String& name) : juce::Thread (name), pool (owner) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            std::function<void()> job;

            {
                const juce::ScopedLock scope (pool.lock);

                if (! pool.queue.empty())
                {
                    job = std::move (pool.queue.front());
                    pool.queue.pop_front();
                    // Raised under the same lock as the pop, so no waiter can find the queue empty
                    // and the job not yet counted.
                    pool.jobRunning = true;
                }
            }

            if (job == nullptr)
            {
                wait (-1);
                continue;
            }

            job();
            // Destroys what the job captured before it is reported as finished.
            job = nullptr;

            {
                const juce::ScopedLock scope (pool.lock);
                pool.jobRunning = false;
            }

            pool.jobFinished.signal();
        }
    }

private:
    JobPool& pool;
};

JobPool::JobPool (const juce::String& threadName)
    : worker (std::make_unique<Worker> (*this, threadName))
{
    worker->startThread();
}

JobPool::~JobPool()
{
    removeAllJobs (-1);
    worker->signalThreadShouldExit();
    worker->notify();
    worker->stopThread (-1);
}

void JobPool::addJob (std::function<void()> job)
{
    {
        const juce::ScopedLock scope (lock);
        queue.push_back (std::move (job));
    }

    worker->notify();
}

bool JobPool::removeAllJobs (int timeoutMs)
{
    {
        const juce::ScopedLock scope (lock);
        queue.clear();
    }

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        {
            const juce::ScopedLock scope (lock);

            if (! jobRunning)
                return true;
        }

        const auto left = deadline - juce::Time::getMillisecondCounterHiRes();

        if (timeoutMs >= 0 && left <= 0)
            return false;

        // Short slices recheck the flag even if another waiter took the signal; the lower bound of
        // 1 keeps a remainder such as 0.4 ms from becoming a zero wait.
        jobFinished.wait (timeoutMs < 0 ? 50 : juce::jlimit (1, 50, (int) left));
    }
}

int JobPool::getNumJobs() const
{
    const juce::ScopedLock scope (lock);
    return (int) queue.size() + (jobRunning ? 1 : 0);
}

} // namespace korvanel
