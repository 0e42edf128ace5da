#pragma once

#include <memory>
#include <sys/types.h>

namespace korvanel
{

class WebViewConnection;

// Ends the web view helpers that their components have let go of, on a thread
// of its own, so that closing an editor never waits for a helper. A helper
// leaves by itself as soon as its input ends; one that has not left after a
// grace period is killed together with its process group (WebKit's page and
// network processes join it). Once the helper has left, the rest of its group
// gets a grace period of its own, then is killed too. Then the helper is
// waited for and the connection's threads are joined.
//
// Whatever is still pending when the library is unloaded or the program ends
// is killed and waited for at that moment, so no helper and no WebKit process
// outlives the plug-in.
namespace HelperReaper
{
    // How long a helper may take to leave after it was let go of (it leaves
    // at once unless something is badly wrong), and how long the rest of its
    // group may take after the helper has left: WebKit's processes leave by
    // themselves within a second or two once their connection to the helper
    // has closed, and the network process may still be writing the page's
    // local storage meanwhile.
    constexpr int helperGraceMs = 2000;
    constexpr int groupGraceMs = 1000;

    void adopt (std::shared_ptr<WebViewConnection> connection);

    // How many adopted helpers are not gone yet (tests and benchmarks).
    int pendingCount();

    // How many processes of the process group `group`, other than its leader,
    // are still running (zombies excluded).
    int countGroupMembers (pid_t group);
}

} // namespace korvanel
