#pragma once

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include <sys/mman.h>
#endif

namespace korvanel
{

// Gives `block` exactly `size` bytes of fresh, uninitialised memory for media.
// Fresh memory is otherwise mapped in one 4 KiB page at a time as it is first
// written, and for blocks of tens of MiB those page faults cost many times more
// than the copy itself; backing the block with huge pages where the kernel
// offers them takes that cost away.
inline void allocateLargeBlock (juce::MemoryBlock& block, size_t size)
{
    block.reset();
    block.setSize (size, false);

   #if JUCE_LINUX && defined (MADV_HUGEPAGE)
    constexpr size_t hugePage = 2 * 1024 * 1024;
    constexpr uintptr_t pageMask = 4095;

    if (size >= hugePage)
    {
        const auto start = ((uintptr_t) block.getData() + pageMask) & ~pageMask;
        const auto end = ((uintptr_t) block.getData() + size) & ~pageMask;

        if (end > start)
            ::madvise ((void*) start, end - start, MADV_HUGEPAGE);
    }
   #endif
}

} // namespace korvanel
