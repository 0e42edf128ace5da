// libFuzzer target: any bytes as one message from the page, read as the web
// view's bridge reads it and, when it is a command, handled by an editor whose
// dialogs and events are recorded instead of shown or sent.

#include "EditorTestHarness.h"
#include "FuzzTargetSupport.h"
#include "editor/BridgeScript.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    korvanel::fuzzing::startJuceOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    static auto* const page = new korvanel::testing::EditorHarness();

    korvanel::bridge::PageEvent event;

    if (korvanel::bridge::readPageEvent (reinterpret_cast<const char*> (data), size, event).failed() || event.eventId != "command")
        return 0;

    // These reach outside the process (the desktop's browser, a search
    // through the user's folders, the network); their fields are read like
    // any other command's.
    const auto type = event.payload["type"].toString();

    if (type == "openInstagram" || type == "mediaLocate" || type == "checkVersion")
        return 0;

    page->editor->handleCommand (event.payload);
    page->events.clear();
    page->dialogs.clear();
    page->deliveries.clear();
    return 0;
}
