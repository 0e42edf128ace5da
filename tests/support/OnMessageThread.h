#pragma once

#include <juce_events/juce_events.h>

namespace korvanel::testing
{

// Runs `function` on the message thread and waits for it: for measurements
// that run on a thread of their own while the message thread runs its loop.
template <typename Function>
void onMessageThread (Function&& function)
{
    juce::MessageManager::getInstance()->callFunctionOnMessageThread ([] (void* context) -> void*
    {
        (*static_cast<Function*> (context))();
        return nullptr;
    }, &function);
}

} // namespace korvanel::testing
