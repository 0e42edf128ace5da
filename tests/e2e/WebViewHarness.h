/*
 * The page and the C++ side talk only through named events: a test emits one to the browser, the
 * page's listener acts on it, and the answer comes back as a `command` event to the handler given
 * to BrowserWindow. The constructor wires that handler and a resource provider into the browser's
 * options before it loads the root page, so the page's first message already has a receiver. The
 * provider and wasRequested share a list of paths, guarded by a lock because they run on different
 * threads. processTreeMemory stands apart and measures a process tree through /proc.
 */
#pragma once

// A window holding one LocalBrowser with a small test page, served by a test
// resource provider, for the end-to-end test and the benchmarks. The page
// answers native events and sends `command` events; the harness records them.

#include "editor/LocalBrowser.h"
#include "BridgeEscapeCases.h"
#include "RunningProcesses.h"
#include "StreamReadScript.h"
#include "TolerantXErrors.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <map>

namespace korvanel::testing
{

// The page's copy of the escape cases (bridgeEscapeCases) is written with
// JavaScript escapes, so neither side's table is derived from the other's.
inline std::string testPageHtml()
{
    // The script is assembled from two literals with streamReadScript between them, inside the
    // same script element; the `stream` listener calls readBody, which neither literal defines.
    // The script tags in the expected texts are split as "</scr" + "ipt>" because a literal
    // closing tag would end the element early. `uiReady` goes out after all listeners are
    // registered, so an event emitted in response to it finds its listener. `drawn` follows two
    // animation frames and a further 300 ms later. The `fetch` and `stream` listeners answer a
    // failure too, with status -1, so a test need not wait for a timeout.
    return std::string (R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>web view test page</title>
<style>
  html, body { margin: 0; height: 100%; background: #1e6fd9; overflow: hidden; }
  canvas { position: absolute; left: 40px; top: 40px; width: 400px; height: 300px; }
</style></head>
<body>
<canvas id="gl" width="400" height="300"></canvas>
<script>
"use strict";
)html") + streamReadScript + R"html(
const expected = [
  "plain",
  "\"double\" and 'single' quotes",
  "back\\slash \\\\ and \\u0041 not an escape",
  "line\nbreak\r\nand\ttab",
  "line\u2028separator\u2029paragraph",
  "</scr" + "ipt><scr" + "ipt>window.__hacked = 1</scr" + "ipt>",
  "<!-- comment --> ]]> ${template}",
  "\");window.__hacked=1;(\"",
  "Gr\u00fc\u00dfe \u65e5\u672c \ud83c\udfb5 caf\u00e9",
  "\u0001\u001f control \u007f"
];
const backend = window.__JUCE__.backend;
const send = (type, data) => backend.emitEvent("command", Object.assign({ type }, data || {}));

backend.addEventListener("ping", (payload) => send("pong", { payload }));

backend.addEventListener("escapes", (payload) => {
  const received = payload.cases;
  const matches = expected.map((text, i) => received[i] === text);
  send("escapesSeen", { matches, hacked: window.__hacked === 1, echo: received, own: expected });
});

const removed = backend.addEventListener("removed", () => send("removedListenerRan"));
backend.removeEventListener(removed);

backend.addEventListener("navigate", (payload) => {
  if (payload.how === "location") location.href = payload.url;
  if (payload.how === "open") window.open(payload.url, "_blank");
  if (payload.how === "link") {
    const a = document.createElement("a");
    a.href = payload.url; a.target = "_blank"; document.body.appendChild(a); a.click();
  }
  setTimeout(() => send("stillHere", { href: location.href, how: payload.how }), 400);
});

backend.addEventListener("fetch", async (payload) => {
  const started = performance.now();
  try {
    const response = await fetch(payload.path);
    const body = await response.arrayBuffer();
    send("fetched", { path: payload.path, status: response.status, ok: response.ok, size: body.byteLength,
                      contentType: response.headers.get("content-type"), nosniff: response.headers.get("x-content-type-options"),
                      ms: performance.now() - started });
  } catch (error) {
    send("fetched", { path: payload.path, status: -1, error: String(error) });
  }
});

backend.addEventListener("stream", async (payload) => {
  try {
    send("streamed", Object.assign({ path: payload.path }, await readBody(payload.path)));
  } catch (error) {
    send("streamed", { path: payload.path, status: -1, error: String(error) });
  }
});

backend.addEventListener("isolation", () => {
  const frame = document.createElement("iframe");
  frame.src = "about:blank";
  document.body.appendChild(frame);
  const direct = (w) => !!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.korvanel);
  // A subframe has neither the bridge nor a relay: what it sends on its own
  // document goes nowhere.
  frame.contentDocument.dispatchEvent(new frame.contentWindow.CustomEvent("korvanel-bridge-out",
      { detail: JSON.stringify({ eventId: "command", payload: { type: "fromSubframe" } }) }));
  send("isolationSeen", { topHasHandler: direct(window), frameHasHandler: direct(frame.contentWindow),
                          frameHasBridge: frame.contentWindow.__JUCE__ !== undefined });
});

function draw() {
  const canvas = document.getElementById("gl");
  const gl = canvas.getContext("webgl");
  const gl2 = document.createElement("canvas").getContext("webgl2");
  if (gl) {
    gl.clearColor(217 / 255, 46 / 255, 30 / 255, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
  }
  requestAnimationFrame(() => requestAnimationFrame(() =>
    setTimeout(() => send("drawn", { webgl: !!gl, webgl2: !!gl2, width: innerWidth, height: innerHeight }), 300)));
}

// Local storage must work under the root and outlive the helper (the page
// keeps its language there).
let loads = null;
try {
  loads = Number(localStorage.getItem("loads") || 0);
  localStorage.setItem("loads", String(loads + 1));
} catch (error) {
  loads = String(error);
}
send("uiReady", { href: location.href, loadsBefore: loads });
draw();
</script>
</body></html>
)html";
}

// Resources served besides "/": path -> (MIME type, bytes). The bytes are
// shared with the web view, which may still be sending them after the window
// has gone.
using ExtraResources = std::map<juce::String, std::pair<juce::String, std::shared_ptr<const std::vector<std::byte>>>>;

inline std::shared_ptr<const std::vector<std::byte>> bytesOf (const std::string& text)
{
    // The standard lets std::byte pointers read any object's memory, so this cast is well defined.
    const auto* first = reinterpret_cast<const std::byte*> (text.data());
    // The vector copies the bytes, so `text` may be a temporary. The length comes from size(), so
    // embedded null bytes are kept and no terminator is added: "abc" gives 3 bytes.
    return std::make_shared<const std::vector<std::byte>> (first, first + text.size());
}

class BrowserWindow : public juce::Component
{
public:
    using CommandHandler = std::function<void (const juce::var& command)>;

    // `extraResources` maps paths to (MIME type, bytes) served besides the
    // test page; one for "/" replaces the test page.
    BrowserWindow (CommandHandler onCommand, juce::File helperProgram, juce::File profileFolder,
                   const ExtraResources* extraResources = nullptr)
    {
        // Runs on the web view's own thread.
        const auto provider = [this, extra = extraResources ? *extraResources : ExtraResources()] (const juce::String& path)
            -> std::optional<LocalBrowser::Resource>
        {
            {
                // The provider and wasRequested run on different threads and juce::StringArray has
                // no locking of its own. The inner braces release the lock before the page is
                // built. A path is noted before it is looked up, so one that is not served is
                // recorded as well.
                const juce::ScopedLock lock (requestLock);
                requestedPaths.add (path);
            }

            // `extra` is a copy made in the constructor, so the caller's map may go away
            // afterwards; copying it shares the byte vectors instead of duplicating them. This
            // lookup has to precede the test for "/", or an entry for "/" could not replace the
            // test page.
            if (auto found = extra.find (path); found != extra.end())
            {
                const auto& bytes = found->second.second;
                return LocalBrowser::Resource::shared (bytes, bytes->data(), bytes->size(), found->second.first);
            }

            if (path == "/")
            {
                // The page is built anew for each request, and its bytes are copied into the
                // resource because `html` ends with this block.
                const auto html = testPageHtml();
                const auto* first = reinterpret_cast<const std::byte*> (html.data());
                return LocalBrowser::Resource { { first, first + html.size() }, "text/html; charset=utf-8" };
            }

            return std::nullopt;
        };

        // The page sends everything under the single event name `command` and tells its messages
        // apart by their `type` field, so this one listener receives them all. `onCommand` is
        // moved from here and must not be used further down.
        auto options = LocalBrowser::Options {}
            .withBackend (LocalBrowser::Options::Backend::webview2)
            .withWinWebView2Options (LocalBrowser::Options::WinWebView2 {}.withUserDataFolder (profileFolder))
            .withNativeIntegrationEnabled()
            .withHelperProgram (helperProgram)
            .withResourceProvider (provider)
            .withEventListener ("command", std::move (onCommand));

        // Xlib's default error handler ends the process, so the replacement goes in before the
        // support check and the creation of the browser.
        installTolerantXErrorHandler();
        supported = LocalBrowser::areOptionsSupported (options);

        // Without support `browser` stays null while the window itself still appears, so a test
        // has to check `supported` before it uses `browser`.
        if (supported)
        {
            browser = std::make_unique<LocalBrowser> (options);
            addAndMakeVisible (browser.get());
            browser->goToURL (LocalBrowser::getResourceProviderRoot());
        }

        // setBounds calls resized() at once, which passes the size on to the browser. Done before
        // the browser exists, it would leave the browser without a size.
        setBounds (0, 0, 800, 600);
        addToDesktop (0);
        setVisible (true);
    }

    ~BrowserWindow() override
    {
        // Members are destroyed in reverse order of declaration, which would end the path list and
        // its lock before the browser. The provider uses both from another thread, so the browser
        // has to go first.
        browser.reset();
    }

    void resized() override
    {
        // Also reached when the options are unsupported and there is no browser.
        if (browser != nullptr)
            browser->setBounds (getLocalBounds());
    }

    // May be called while the page is still loading. The match is exact and case-sensitive, and
    // true means that the path was asked for, not that it was served.
    bool wasRequested (const juce::String& path) const
    {
        const juce::ScopedLock lock (requestLock);
        return requestedPaths.contains (path);
    }

    bool supported = false;
    // Public so that tests can emit events to the page; null when `supported` is false.
    std::unique_ptr<LocalBrowser> browser;

private:
    juce::CriticalSection requestLock;
    // Paths in order of arrival, repeats included. Hold requestLock for any access.
    juce::StringArray requestedPaths;
};

// Resident memory (proportional set size, so shared pages count once) of a
// process and all its descendants, in bytes.
inline juce::int64 processTreeMemory (int rootPid)
{
    // One snapshot of child to parent, so the walks below all use the same picture of the tree.
    std::map<int, int> parents;

    for (const auto& [pid, process] : runningProcesses())
        parents[pid] = process.parent;

    juce::int64 total = 0;

    for (const auto& [pid, parent] : parents)
    {
        // Climbs from the process towards the root. With parents 30 -> 20 -> 10 and rootPid 10, p
        // takes 30, 20 and 10, and then the process counts; the root process matches in its first
        // step. A parent absent from the snapshot gives 0, which ends the climb, as does pid 1, so
        // rootPid must be above 1 for anything to be counted.
        bool inTree = false;
        for (int p = pid; p > 1 && ! inTree; p = parents.count (p) ? parents[p] : 0)
            inTree = p == rootPid;

        if (! inTree)
            continue;

        // A process that has ended since the snapshot, or whose file can't be read, gives an empty
        // text and adds nothing.
        const auto rollup = juce::File ("/proc/" + juce::String (pid) + "/smaps_rollup").loadFileAsString();
        // The colon in the prefix keeps out lines such as "Pss_Anon:". The kernel reports kB, so
        // "Pss: 12 kB" adds 12 * 1024 = 12288 bytes; the number parser stops at the unit.
        for (const auto& line : juce::StringArray::fromLines (rollup))
            if (line.startsWith ("Pss:"))
                total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;
    }

    return total;
}

} // namespace korvanel::testing
