#include "processor/JobPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace korvanel;

TEST (JobPool, RunsJobsInOrderOnOneThread)
{
    JobPool pool ("test");
    std::vector<int> order;
    std::atomic<int> done { 0 };
    const auto caller = juce::Thread::getCurrentThreadId();
    std::atomic<bool> ranElsewhere { true };

    for (int i = 0; i < 20; ++i)
        pool.addJob ([&, i]
        {
            order.push_back (i);
            ranElsewhere = ranElsewhere && juce::Thread::getCurrentThreadId() != caller;
            ++done;
        });

    while (pool.getNumJobs() > 0)
        juce::Thread::sleep (1);

    EXPECT_EQ (done.load(), 20);
    EXPECT_TRUE (ranElsewhere.load());

    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT (order[i - 1], order[i]);
}

TEST (JobPool, RemovingDropsQueuedJobsAndWaitsForTheRunningOne)
{
    JobPool pool ("test");
    std::atomic<bool> release { false }, started { false };
    std::atomic<int> ran { 0 };

    pool.addJob ([&]
    {
        started = true;
        while (! release.load())
            juce::Thread::sleep (1);
        ++ran;
    });
    pool.addJob ([&] { ++ran; });

    while (! started.load())
        juce::Thread::sleep (1);

    EXPECT_EQ (pool.getNumJobs(), 2);
    EXPECT_FALSE (pool.removeAllJobs (50)) << "the running job has not ended";
    EXPECT_EQ (pool.getNumJobs(), 1) << "the queued job is gone";

    release = true;
    EXPECT_TRUE (pool.removeAllJobs (5000));
    EXPECT_EQ (ran.load(), 1);
    EXPECT_EQ (pool.getNumJobs(), 0);
}

TEST (JobPool, AnIdlePoolStopsAtOnce)
{
    // Many pools created and destroyed in a row, as hosts do with plug-in
    // instances: none may take long, and none is killed.
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (int i = 0; i < 50; ++i)
    {
        JobPool pool ("idle");
        juce::Thread::sleep (i % 3);
    }

    // A pool that does not wake its worker waits forever; the deadline is
    // sized for a loaded machine and the sanitizer build, not for speed.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 60000.0) << "waited for 50 idle pools to stop";
}
