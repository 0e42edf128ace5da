#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace korvanel::testing
{

// Polls `condition` every `intervalMs` until it holds or `timeoutMs` have passed.
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 10000, int intervalMs = 2)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (intervalMs));
    }

    return true;
}

} // namespace korvanel::testing
