// Block processing runs on the host's real-time thread: it must not allocate
// memory and must not lock. This program replaces the global allocator and the
// mutex entry points with counting versions; counting is switched on only on the
// thread and for the time the test says.

#include "PlayHeadFixture.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
std::atomic<int> allocations { 0 };
std::atomic<int> lockCalls { 0 };

void* countedAllocation (std::size_t size)
{
    if (counting)
        allocations.fetch_add (1);

    if (auto* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

template <typename Function>
Function nextSymbol (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}

struct CountingScope
{
    CountingScope()
    {
        allocations = 0;
        lockCalls = 0;
        counting = true;
    }

    ~CountingScope() { counting = false; }
};
} // namespace

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return counting ? (allocations.fetch_add (1), std::malloc (size)) : std::malloc (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return counting ? (allocations.fetch_add (1), std::malloc (size)) : std::malloc (size); }
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, std::size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { std::free (memory); }

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    static const auto real = nextSymbol<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");

    if (counting)
        lockCalls.fetch_add (1);

    return real (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    static const auto real = nextSymbol<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");

    if (counting)
        lockCalls.fetch_add (1);

    return real (mutex);
}

using namespace korvanel;
using namespace korvanel::testing;

TEST (RealtimeSafety, CountingSeesAllocationsAndLocks)
{
    // The counters themselves work: otherwise the tests below prove nothing.
    juce::CriticalSection lock;
    CountingScope scope;
    auto* allocated = new int (3);
    delete allocated;
    {
        const juce::ScopedLock held (lock);
    }
    EXPECT_GE (allocations.load(), 1);
    EXPECT_GE (lockCalls.load(), 1);
}

TEST (RealtimeSafety, PluginBlockProcessingNeitherAllocatesNorLocks)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    PlayingTransport playHead;
    processor->setPlayHead (&playHead);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int totalAllocations = 0, totalLocks = 0;

    // Two seconds of kicks, long enough to fill the analysis queue and overflow it.
    for (int block = 0; block < 200; ++block)
    {
        renderKicks (buffer, playHead.samplePosition);
        {
            CountingScope scope;
            processor->processBlock (buffer, midi);
            totalAllocations += allocations.load();
            totalLocks += lockCalls.load();
        }
        playHead.samplePosition += 512;
    }

    EXPECT_GT (processor->kickDetector.kickSerial.load(), 0) << "the detector did its work";
    EXPECT_EQ (totalAllocations, 0);
    EXPECT_EQ (totalLocks, 0);
    processor->setPlayHead (nullptr);
}

TEST (RealtimeSafety, StandaloneBlockProcessingDoesNotAllocate)
{
    // The standalone program renders its player through JUCE's transport, which
    // takes its own lock; the processor adds none and allocates nothing.
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int totalAllocations = 0;

    for (int block = 0; block < 50; ++block)
    {
        CountingScope scope;
        processor->processBlock (buffer, midi);
        totalAllocations += allocations.load();
    }

    EXPECT_EQ (totalAllocations, 0);
}
